# The test executables that build and pass under Wine, one per line. On Windows nw_tests makes only
# these; the others need what Windows lacks (fork, pseudo-terminals, POSIX signals) or are not
# ported yet.
set(NW_WIN32_TESTS
  test_utils_fmt_fmt
  test_dnet_socket
  test_dnet_async_tcp_client_ex
  test_ntrip_ntrip_source
)
