# The layers of the src tree, lowest first. Each layer may include headers of its own folder and
# of the layers it names under DEPS, which must come before it in this list; the layering test
# (cmake/check_layers.cmake, CTest entry "layering") fails on any other include and on a DEPS
# entry that no file of the layer uses. A layer with a library built by nw_library must list the
# same project libraries there as here (outside libraries are not layers and are not compared).
#
# nw_layer(NAME [DIR folder-under-src] [DEPS layer...])
# A file belongs to the layer whose DIR is the longest prefix of its path. A layer without a DIR
# is an umbrella: depending on it means depending on everything below it.
#
# To add a module: one nw_layer line after the layers it uses and before the ones that use it,
# then name it under DEPS of those (the test says which ones include it).

nw_layer(utils_platform DIR utils/platform)
nw_layer(utils_fmt DIR utils/fmt)
nw_layer(utils_text DIR utils/text DEPS utils_fmt utils_platform)
nw_layer(utils_container DIR utils/container DEPS utils_text utils_fmt utils_platform)
nw_layer(utils_flag DIR utils/flag DEPS utils_text utils_fmt utils_platform)
nw_layer(utils_log DIR utils/log DEPS utils_text utils_fmt utils_platform)
nw_layer(utils_task DIR utils/task
         DEPS utils_log utils_flag utils_container utils_text utils_fmt utils_platform)
nw_layer(utils_logasync DIR utils/log/async
         DEPS utils_task utils_log utils_container utils_text utils_fmt utils_platform)
nw_layer(utils DEPS utils_logasync utils_flag)

nw_layer(gis DIR gis DEPS utils)
nw_layer(dnet DIR dnet DEPS utils)
nw_layer(rtcm_encode DIR rtcm/encode DEPS utils)
# The stream decoding includes nothing of the network: no dnet, no ntrip.
nw_layer(rtcm DIR rtcm DEPS gis utils)
nw_layer(ntrip DIR ntrip DEPS gis dnet utils)
nw_layer(proj DIR proj DEPS utils)
nw_layer(gnssio DIR gnssio DEPS ntrip gis dnet utils)
nw_layer(health DIR health DEPS rtcm utils)
nw_layer(main DIR main DEPS health gnssio proj rtcm ntrip rtcm_encode gis utils)

# Includes tolerated for now, each as "file-under-src include-as-written"; the test fails on one
# that no longer occurs, so a mended include leaves this list at once.
set(NW_LAYER_EXCEPTIONS
)
