#include "platform/audio_file/linux/ffmpeg.h"

#include "platform/lazy_library/lazy_library.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#define FQ_AVFORMAT_FUNCTIONS(F, V, L)                                                               \
  F(L, av_find_best_stream) F(L, av_read_frame) F(L, avformat_close_input) F(L, avformat_find_stream_info) \
  F(L, avformat_open_input)
FQ_LAZY_LIBRARY(avformat, FQ_AVFORMAT_SONAME, FQ_AVFORMAT_FUNCTIONS)

#define FQ_AVCODEC_FUNCTIONS(F, V, L)                                                                \
  F(L, av_packet_alloc) F(L, av_packet_free) F(L, av_packet_unref) F(L, avcodec_alloc_context3)       \
  F(L, avcodec_free_context) F(L, avcodec_open2) F(L, avcodec_parameters_to_context)                  \
  F(L, avcodec_receive_frame) F(L, avcodec_send_packet)
FQ_LAZY_LIBRARY(avcodec, FQ_AVCODEC_SONAME, FQ_AVCODEC_FUNCTIONS)

#define FQ_AVUTIL_FUNCTIONS(F, V, L)                                                                 \
  F(L, av_channel_layout_copy) F(L, av_channel_layout_uninit) F(L, av_dict_free) F(L, av_dict_set)    \
  F(L, av_frame_alloc) F(L, av_frame_free) F(L, av_frame_unref) F(L, av_log_set_level)
FQ_LAZY_LIBRARY(avutil, FQ_AVUTIL_SONAME, FQ_AVUTIL_FUNCTIONS)

#define FQ_SWRESAMPLE_FUNCTIONS(F, V, L)                                                             \
  F(L, swr_alloc_set_opts2) F(L, swr_convert) F(L, swr_free) F(L, swr_get_out_samples) F(L, swr_init)
FQ_LAZY_LIBRARY(swresample, FQ_SWRESAMPLE_SONAME, FQ_SWRESAMPLE_FUNCTIONS)

namespace platform::audio_file {

bool ffmpegLoaded() {
  return avutil_lazy::avutil.load() && swresample_lazy::swresample.load() && avcodec_lazy::avcodec.load() &&
         avformat_lazy::avformat.load();
}

}  // namespace platform::audio_file
