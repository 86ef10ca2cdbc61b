// The PulseAudio client library, for the microphone.

#include "platform/lazy_library/lazy_library.h"

#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

#define FQ_PULSE_FUNCTIONS(F, V, L)                                                                  \
  F(L, pa_channel_map_init_extend) F(L, pa_context_connect) F(L, pa_context_disconnect)               \
  F(L, pa_context_errno) F(L, pa_context_get_server_info) F(L, pa_context_get_source_info_by_name)    \
  F(L, pa_context_get_state) F(L, pa_context_new_with_proplist) F(L, pa_context_set_state_callback)   \
  F(L, pa_context_set_subscribe_callback) F(L, pa_context_subscribe) F(L, pa_context_unref)           \
  F(L, pa_frame_size) F(L, pa_operation_get_state) F(L, pa_operation_unref) F(L, pa_proplist_free)    \
  F(L, pa_proplist_new) F(L, pa_proplist_sets) F(L, pa_stream_connect_record) F(L, pa_stream_disconnect) \
  F(L, pa_stream_drop) F(L, pa_stream_get_device_index) F(L, pa_stream_get_state) F(L, pa_stream_new) \
  F(L, pa_stream_peek) F(L, pa_stream_readable_size) F(L, pa_stream_set_moved_callback)              \
  F(L, pa_stream_set_read_callback) F(L, pa_stream_set_state_callback) F(L, pa_stream_unref)          \
  F(L, pa_strerror) F(L, pa_threaded_mainloop_free) F(L, pa_threaded_mainloop_get_api)               \
  F(L, pa_threaded_mainloop_in_thread) F(L, pa_threaded_mainloop_lock) F(L, pa_threaded_mainloop_new) \
  F(L, pa_threaded_mainloop_signal) F(L, pa_threaded_mainloop_start) F(L, pa_threaded_mainloop_stop)  \
  F(L, pa_threaded_mainloop_unlock) F(L, pa_threaded_mainloop_wait)
FQ_LAZY_LIBRARY(pulse, FQ_PULSE_SONAME, FQ_PULSE_FUNCTIONS)
