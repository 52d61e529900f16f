/*
 * Encodes images and 16-bit sound into one MP4 or WebM file with FFmpeg. The constructor sets up
 * the encoders, the container and its header; add() converts an image and sends it to the
 * picture's encoder, while addSound() collects samples until they fill a frame for the sound's.
 * Both tracks pass their packets through drain() into the shared container. finish() flushes the
 * encoders and writes the trailer, so it has to come after the last add() and addSound().
 */
#include "VideoFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace vistrello::video {

namespace {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg reports failure as a negative code, so zero and positive results pass. The text in `what`
// completes "Cannot ...", as in "Cannot open the video's file: ...".
void check(int code, const std::string& what) {
    if (code < 0) throw EVideo("Cannot " + what + ": " + errorText(code));
}

}  // namespace

// The match is exact, case included; when nothing matches, `format` is left as it was.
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

// One stream's encoder, and the packets it makes.
struct Track {
    AVCodecContext* codec = nullptr;
    // Belongs to the container, which frees it; the other three are the track's own.
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // FFmpeg's free functions accept null, so a track whose set-up stopped halfway can be
    // destroyed too.
    ~Track() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
    }
};

struct VideoFile::Encoder {
    AVFormatContext* container = nullptr;
    Track picture, sound;
    SwsContext* scale = nullptr;
    std::vector<float> pending;  // sound samples, interleaved, not yet a whole frame
    long long soundNext = 0;     // the next sound frame's first sample
    std::mutex writing;          // the two tracks' packets go into one file
    bool finished = false;

    ~Encoder() {
        sws_freeContext(scale);
        if (container) {
            // Still open only when finish() did not get as far as closing it, since avio_closep()
            // sets the pointer to null.
            if (container->pb) avio_closep(&container->pb);
            avformat_free_context(container);
        }
    }

    // Every packet the track's encoder has ready goes into the file.
    void drain(Track& track) {
        for (;;) {
            const int got = avcodec_receive_packet(track.codec, track.packet);
            // EAGAIN means the encoder wants more input before it gives another packet, EOF that
            // it has been flushed to the end; neither is a failure.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            check(got, "encode the video");
            // The encoder counts in its own time base, and writing the header may have given the
            // stream another. With a stream base of 1/1000, picture 3 at 30 fps becomes 100.
            av_packet_rescale_ts(track.packet, track.codec->time_base, track.stream->time_base);
            track.packet->stream_index = track.stream->index;
            // Held for the write alone: each track has its own encoder and packet, so the two can
            // encode at the same time and meet only here.
            const std::lock_guard lock(writing);
            check(av_interleaved_write_frame(container, track.packet), "write the video");
        }
    }

    // A whole sound frame from `pending`, in the encoder's own sample format.
    void encodeSound(bool last) {
        // Encoders that take frames of any length report a size of 0; 1024 is used then, as in
        // openSound(), where the buffer is allocated.
        const int size = sound.codec->frame_size > 0 ? sound.codec->frame_size : 1024;
        while (pending.size() >= static_cast<std::size_t>(size * kSoundChannels) ||
               (last && !pending.empty())) {
            // With a size of 1024, a frame needs 2048 values in `pending`. On the last call, 300
            // frames left over go out as one short frame.
            const int frames = std::min(size, static_cast<int>(pending.size() / kSoundChannels));
            // The encoder may still refer to the buffer of the frame sent before; in that case
            // this gives the frame a fresh one, so that the samples below do not overwrite it.
            check(av_frame_make_writable(sound.frame), "reuse the sound's frame");
            sound.frame->nb_samples = frames;
            for (int n = 0; n < frames; ++n)
                for (int c = 0; c < kSoundChannels; ++c) {
                    const float value = pending[static_cast<std::size_t>(n * kSoundChannels + c)];
                    // The planar format has one plane per channel; the other keeps left and right
                    // side by side in the first plane.
                    if (sound.codec->sample_fmt == AV_SAMPLE_FMT_FLTP)
                        reinterpret_cast<float*>(sound.frame->data[c])[n] = value;
                    else
                        reinterpret_cast<float*>(sound.frame->data[0])[n * kSoundChannels + c] =
                            value;
                }
            pending.erase(pending.begin(), pending.begin() + frames * kSoundChannels);
            // The time base is 1/48000, so the timestamp is a count of samples: 0, 1024, 2048 and
            // so on for frames of 1024.
            sound.frame->pts = soundNext;
            soundNext += frames;
            check(avcodec_send_frame(sound.codec, sound.frame), "encode the sound");
            drain(sound);
        }
    }

    // AAC in MP4, Opus in WebM: each format's own, at 48 kHz stereo.
    void openSound(bool mp4) {
        const AVCodec* codec = avcodec_find_encoder_by_name(mp4 ? "aac" : "libopus");
        if (!codec)
            throw EVideo(std::string("This FFmpeg has no ") + (mp4 ? "AAC" : "Opus") + " encoder");
        Track& t = sound;
        t.stream = avformat_new_stream(container, nullptr);
        t.codec = avcodec_alloc_context3(codec);
        t.frame = av_frame_alloc();
        t.packet = av_packet_alloc();
        if (!t.stream || !t.codec || !t.frame || !t.packet)
            throw EVideo("Out of memory for the sound");
        t.codec->sample_rate = kSoundRate;
        av_channel_layout_default(&t.codec->ch_layout, kSoundChannels);
        t.codec->sample_fmt = mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
        t.codec->bit_rate = 128000;
        t.codec->time_base = AVRational{1, kSoundRate};
        // Such containers keep the codec's set-up data in their header instead of in the packets.
        // The flag counts only if it is set before the encoder is opened.
        if (container->oformat->flags & AVFMT_GLOBALHEADER)
            t.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(t.codec, codec, nullptr), "start the sound's encoder");
        // Copied after opening, because it is then that the encoder fills in its set-up data.
        check(avcodec_parameters_from_context(t.stream->codecpar, t.codec),
              "describe the sound's stream");
        t.stream->time_base = t.codec->time_base;
        t.frame->format = t.codec->sample_fmt;
        t.frame->sample_rate = kSoundRate;
        check(av_channel_layout_copy(&t.frame->ch_layout, &t.codec->ch_layout),
              "lay out the sound");
        // Known only once the encoder is open. This is the most encodeSound() ever puts into the
        // frame.
        t.frame->nb_samples = t.codec->frame_size > 0 ? t.codec->frame_size : 1024;
        check(av_frame_get_buffer(t.frame, 0), "make the sound's frame");
    }
};

VideoFile::VideoFile(const std::string& path, VideoFormat format, int width, int height, int fps,
                     bool sound)
    : encoder_(std::make_unique<Encoder>()) {
    // The libraries' own words are for their developers: what fails is thrown.
    av_log_set_level(AV_LOG_ERROR);
    if (width % 2 || height % 2 || width <= 0 || height <= 0)
        throw EVideo("A video's width and height must be even, not " + std::to_string(width) + "x" +
                     std::to_string(height));
    Encoder& e = *encoder_;
    const bool mp4 = format == VideoFormat::Mp4;
    // The format is named outright, so the path's extension does not matter.
    check(avformat_alloc_output_context2(&e.container, nullptr, mp4 ? "mp4" : "webm", path.c_str()),
          "make the video's container");
    const AVCodec* codec = avcodec_find_encoder_by_name(mp4 ? "libx264" : "libvpx-vp9");
    if (!codec)
        throw EVideo(std::string("This FFmpeg has no ") + (mp4 ? "H.264" : "VP9") + " encoder");
    e.picture.stream = avformat_new_stream(e.container, nullptr);
    e.picture.codec = avcodec_alloc_context3(codec);
    e.picture.frame = av_frame_alloc();
    e.picture.packet = av_packet_alloc();
    if (!e.picture.stream || !e.picture.codec || !e.picture.frame || !e.picture.packet)
        throw EVideo("Out of memory for the video");
    e.picture.codec->width = width;
    e.picture.codec->height = height;
    e.picture.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, which lets add() use the frame's number as its timestamp.
    e.picture.codec->time_base = AVRational{1, fps};
    e.picture.codec->framerate = AVRational{fps, 1};
    // A key frame every two seconds: a player can seek.
    e.picture.codec->gop_size = 2 * fps;
    // A few threads each: many converters may encode at once.
    e.picture.codec->thread_count =
        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 4U));
    if (e.container->oformat->flags & AVFMT_GLOBALHEADER)
        e.picture.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (mp4) {
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "crf", "20", 0);
    } else {
        // Constant quality, fast enough to keep up with the show.
        e.picture.codec->bit_rate = 0;
        av_dict_set(&options, "crf", "32", 0);
        av_dict_set(&options, "deadline", "realtime", 0);
        av_dict_set(&options, "cpu-used", "8", 0);
        av_dict_set(&options, "row-mt", "1", 0);
    }
    const int opened = avcodec_open2(e.picture.codec, codec, &options);
    // The dictionary is freed before the result is checked, so that a throw does not leak it.
    av_dict_free(&options);
    check(opened, "start the video's encoder");
    check(avcodec_parameters_from_context(e.picture.stream->codecpar, e.picture.codec),
          "describe the video's stream");
    e.picture.stream->time_base = e.picture.codec->time_base;
    e.picture.stream->avg_frame_rate = e.picture.codec->framerate;
    // Has to come before the header is written, which fixes the container's streams.
    if (sound) e.openSound(mp4);
    check(avio_open(&e.container->pb, path.c_str(), AVIO_FLAG_WRITE), "open the video's file");
    AVDictionary* header = nullptr;
    if (mp4) av_dict_set(&header, "movflags", "+faststart", 0);
    const int written = avformat_write_header(e.container, &header);
    av_dict_free(&header);
    check(written, "write the video's header");
    e.picture.frame->format = e.picture.codec->pix_fmt;
    e.picture.frame->width = width;
    e.picture.frame->height = height;
    check(av_frame_get_buffer(e.picture.frame, 0), "make the video's frame");
    // BGRA is how QImage's 32-bit RGB formats lie in memory on a little-endian machine. The size
    // stays the same; only the colours are converted.
    e.scale = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                             SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!e.scale) throw EVideo("Cannot convert the frames' colours");
}

// Defined here because the unique_ptr needs the complete Encoder to delete it. It writes no
// trailer: that takes finish().
VideoFile::~VideoFile() = default;

// Touches only the sound's own state and, through drain(), the locked container, so it can run
// beside add(). `pending` has no lock, so two calls must not overlap.
void VideoFile::addSound(const std::int16_t* samples, int frames) {
    Encoder& e = *encoder_;
    if (!e.sound.codec) throw EVideo("This video has no sound track");
    // Scales 16-bit samples to floats from -1 to just under 1: -32768 becomes -1.0 and 16384
    // becomes 0.5.
    for (int n = 0; n < frames * kSoundChannels; ++n)
        e.pending.push_back(static_cast<float>(samples[n]) / 32768.0f);
    e.encodeSound(false);
}

void VideoFile::add(const QImage& frame, int times) {
    Encoder& e = *encoder_;
    if (frame.width() != e.picture.codec->width || frame.height() != e.picture.codec->height)
        throw EVideo("A frame of " + std::to_string(frame.width()) + "x" +
                     std::to_string(frame.height()) + " is not of the video's size");
    // RGB32 and ARGB32 share one layout, so either is read directly; other formats are converted
    // first to match what the scaler was set up for.
    const QImage pixels =
        frame.format() == QImage::Format_RGB32 || frame.format() == QImage::Format_ARGB32
            ? frame
            : frame.convertToFormat(QImage::Format_RGB32);
    // An earlier picture may still be in use by the encoder, so the planes are made this frame's
    // own before sws_scale() writes into them.
    check(av_frame_make_writable(e.picture.frame), "reuse the video's frame");
    const uint8_t* planes[] = {pixels.constBits()};
    const int strides[] = {static_cast<int>(pixels.bytesPerLine())};
    sws_scale(e.scale, planes, strides, 0, pixels.height(), e.picture.frame->data,
              e.picture.frame->linesize);
    // With next_ at 10 and `times` 3, the picture goes out at 10, 11 and 12; zero times sends
    // nothing and leaves next_ alone.
    for (int each = 0; each < times; ++each) {
        // The encoder may still hold the frame's planes: a repeated frame is sent as it is,
        // each with its own instant.
        e.picture.frame->pts = next_++;
        check(avcodec_send_frame(e.picture.codec, e.picture.frame), "encode the video");
        e.drain(e.picture);
    }
}

void VideoFile::finish() {
    Encoder& e = *encoder_;
    if (e.finished) return;
    // A null frame marks the end of the input: the encoder then releases the pictures it was
    // holding back, and drain() runs until EOF.
    check(avcodec_send_frame(e.picture.codec, nullptr), "end the video");
    e.drain(e.picture);
    if (e.sound.codec) {
        // The short remainder has to go in before the null frame, after which the encoder takes no
        // more samples.
        e.encodeSound(true);
        check(avcodec_send_frame(e.sound.codec, nullptr), "end the sound");
        e.drain(e.sound);
    }
    check(av_write_trailer(e.container), "write the video's index");
    // Closing flushes what is still buffered, so a late write error shows up here and is thrown.
    check(avio_closep(&e.container->pb), "close the video's file");
    e.finished = true;
}

}  // namespace vistrello::video
