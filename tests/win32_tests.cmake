# The test executables that build and pass under Wine, one per line. On Windows nw_tests makes only
# these; the others need what Windows lacks (fork, pseudo-terminals, POSIX signals) or are not
# ported yet.
set(NW_WIN32_TESTS
  test_utils_fmt_fmt
  test_dnet_socket
  test_dnet_async_tcp_client_ex
  test_utils_container_dlinklist
  test_utils_container_monitor
  test_utils_container_safe_list
  test_utils_container_se_buf_pack
  test_utils_container_sync_cycle_list
  test_utils_container_sync_map
  test_utils_container_sync_queue
  test_utils_flag_flag
  test_utils_log_log
  test_utils_task_default_runtime
  test_utils_task_multi_group_task
  test_utils_task_patrol_task
  test_utils_task_queue_task
  test_utils_task_subscribe_center
  test_utils_task_time_wheel
  test_utils_text_bytes_builder
  test_utils_text_json_builder
  test_utils_text_strings
  test_utils_log_async_safe_logger
  test_proj_app_logger_file_mode
  test_proj_app_logger_option_mode
  test_ntrip_ntrip_source
  test_gnssio_ntrip_http
  test_gnssio_registry
  test_gnssio_schemes
)
