#include "VideoFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <thread>

namespace vistrello::video {

namespace {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void check(int code, const std::string& what) {
    if (code < 0) throw EVideo("Cannot " + what + ": " + errorText(code));
}

}  // namespace

bool videoFormatNamed(const std::string& name, VideoFormat& format) {
    if (name == "mp4") return (format = VideoFormat::Mp4, true);
    if (name == "webm") return (format = VideoFormat::WebM, true);
    return false;
}

const char* extensionOf(VideoFormat format) {
    return format == VideoFormat::Mp4 ? ".mp4" : ".webm";
}

const char* mediaTypeOf(VideoFormat format) {
    return format == VideoFormat::Mp4 ? "video/mp4" : "video/webm";
}

struct VideoFile::Encoder {
    AVFormatContext* container = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scale = nullptr;
    bool headerWritten = false;
    bool finished = false;

    ~Encoder() {
        sws_freeContext(scale);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (container) {
            if (container->pb) avio_closep(&container->pb);
            avformat_free_context(container);
        }
    }

    // Every packet the encoder has ready goes into the file.
    void drain() {
        for (;;) {
            const int got = avcodec_receive_packet(codec, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            check(got, "encode the video");
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(container, packet), "write the video");
        }
    }
};

VideoFile::VideoFile(const std::string& path, VideoFormat format, int width, int height, int fps)
    : encoder_(std::make_unique<Encoder>()) {
    // The libraries' own words are for their developers: what fails is thrown.
    av_log_set_level(AV_LOG_ERROR);
    if (width % 2 || height % 2 || width <= 0 || height <= 0)
        throw EVideo("A video's width and height must be even, not " + std::to_string(width) + "x" +
                     std::to_string(height));
    Encoder& e = *encoder_;
    const bool mp4 = format == VideoFormat::Mp4;
    check(avformat_alloc_output_context2(&e.container, nullptr, mp4 ? "mp4" : "webm", path.c_str()),
          "make the video's container");
    const AVCodec* codec = avcodec_find_encoder_by_name(mp4 ? "libx264" : "libvpx-vp9");
    if (!codec)
        throw EVideo(std::string("This FFmpeg has no ") + (mp4 ? "H.264" : "VP9") + " encoder");
    e.stream = avformat_new_stream(e.container, nullptr);
    e.codec = avcodec_alloc_context3(codec);
    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (!e.stream || !e.codec || !e.frame || !e.packet) throw EVideo("Out of memory for the video");
    e.codec->width = width;
    e.codec->height = height;
    e.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    e.codec->time_base = AVRational{1, fps};
    e.codec->framerate = AVRational{fps, 1};
    // A key frame every two seconds: a player can seek.
    e.codec->gop_size = 2 * fps;
    // A few threads each: many converters may encode at once.
    e.codec->thread_count =
        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 4U));
    if (e.container->oformat->flags & AVFMT_GLOBALHEADER)
        e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (mp4) {
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "crf", "20", 0);
    } else {
        // Constant quality, fast enough to keep up with the show.
        e.codec->bit_rate = 0;
        av_dict_set(&options, "crf", "32", 0);
        av_dict_set(&options, "deadline", "realtime", 0);
        av_dict_set(&options, "cpu-used", "8", 0);
        av_dict_set(&options, "row-mt", "1", 0);
    }
    const int opened = avcodec_open2(e.codec, codec, &options);
    av_dict_free(&options);
    check(opened, "start the video's encoder");
    check(avcodec_parameters_from_context(e.stream->codecpar, e.codec),
          "describe the video's stream");
    e.stream->time_base = e.codec->time_base;
    e.stream->avg_frame_rate = e.codec->framerate;
    check(avio_open(&e.container->pb, path.c_str(), AVIO_FLAG_WRITE), "open the video's file");
    AVDictionary* header = nullptr;
    if (mp4) av_dict_set(&header, "movflags", "+faststart", 0);
    const int written = avformat_write_header(e.container, &header);
    av_dict_free(&header);
    check(written, "write the video's header");
    e.headerWritten = true;
    e.frame->format = e.codec->pix_fmt;
    e.frame->width = width;
    e.frame->height = height;
    check(av_frame_get_buffer(e.frame, 0), "make the video's frame");
    e.scale = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                             SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!e.scale) throw EVideo("Cannot convert the frames' colours");
}

VideoFile::~VideoFile() = default;

void VideoFile::add(const QImage& frame, int times) {
    Encoder& e = *encoder_;
    if (frame.width() != e.codec->width || frame.height() != e.codec->height)
        throw EVideo("A frame of " + std::to_string(frame.width()) + "x" +
                     std::to_string(frame.height()) + " is not of the video's size");
    const QImage pixels =
        frame.format() == QImage::Format_RGB32 || frame.format() == QImage::Format_ARGB32
            ? frame
            : frame.convertToFormat(QImage::Format_RGB32);
    check(av_frame_make_writable(e.frame), "reuse the video's frame");
    const uint8_t* planes[] = {pixels.constBits()};
    const int strides[] = {static_cast<int>(pixels.bytesPerLine())};
    sws_scale(e.scale, planes, strides, 0, pixels.height(), e.frame->data, e.frame->linesize);
    for (int each = 0; each < times; ++each) {
        // The encoder may still hold the frame's planes: a repeated frame is sent as it is,
        // each with its own instant.
        e.frame->pts = next_++;
        check(avcodec_send_frame(e.codec, e.frame), "encode the video");
        e.drain();
    }
}

void VideoFile::finish() {
    Encoder& e = *encoder_;
    if (e.finished) return;
    check(avcodec_send_frame(e.codec, nullptr), "end the video");
    e.drain();
    check(av_write_trailer(e.container), "write the video's index");
    check(avio_closep(&e.container->pb), "close the video's file");
    e.finished = true;
}

}  // namespace vistrello::video
