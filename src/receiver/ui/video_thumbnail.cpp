/*
 * Takes one still frame from a video with GStreamer. still builds a playbin that decodes only
 * video into a sink bin ending in an appsink. It pauses the pipeline so a frame prerolls, seeks to
 * the offset when the duration is known, and copies the prerolled sample into a QImage. One clock
 * and the cancel flag bound both waits. frame asks for the thumbnail offset; forSending probes the
 * first frame for an outgoing video.
 */
#include "receiver/ui/video_thumbnail.h"

#include <QElapsedTimer>
#include <QFile>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <memory>

namespace zephlora {

namespace {

// playbin's GstPlayFlags: decode the video stream only (no audio, no subtitles).
constexpr int kPlayVideoOnly = 1 << 0;

// Turned upright by the orientation tag, square pixels, 32-bit BGRx (QImage's RGB32 in memory).
const char* const kFrameSink =
    "videoflip video-direction=auto ! videoconvert ! videoscale ! "
    "video/x-raw,format=BGRx,pixel-aspect-ratio=1/1 ! appsink name=frames sync=false";

bool gstreamerReady() {
    // Initialised once per process; a failure is remembered, and every later call answers false.
    static const bool ready = [] {
        GError* error = nullptr;
        const bool done = gst_init_check(nullptr, nullptr, &error);
        g_clear_error(&error);
        return done;
    }();
    return ready;
}

struct PipelineDeleter {
    void operator()(GstElement* pipeline) const {
        // The pipeline is stopped before its last reference goes, so its elements release what
        // they hold.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};
using Pipeline = std::unique_ptr<GstElement, PipelineDeleter>;

struct ObjectDeleter {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct SampleDeleter {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};

// Waits until the pipeline has prerolled a frame, in short slices so that a cancel is heard.
bool prerolled(GstElement* pipeline, const QElapsedTimer& clock,
               const std::atomic_bool& cancelled) {
    // The clock is started once in still, so the timeout bounds the first preroll and the one
    // after a seek together.
    while (!cancelled.load() && clock.elapsed() < VideoThumbnail::kTimeoutMs) {
        switch (gst_element_get_state(pipeline, nullptr, nullptr, 50 * GST_MSECOND)) {
            case GST_STATE_CHANGE_SUCCESS:
                return true;
            case GST_STATE_CHANGE_ASYNC:
                continue;
            default:  // failure, or a live source that never prerolls
                return false;
        }
    }
    return false;
}

VideoThumbnail::Still imageOf(GstSample* sample, int maxPixels) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return {};
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return {};
    // The QImage only wraps the mapped buffer, so it is copied or scaled into owned memory before
    // the frame is unmapped.
    const QImage mapped(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                        GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                        GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGB32);
    QImage image =
        std::max(mapped.width(), mapped.height()) > maxPixels
            ? mapped.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : mapped.copy();
    gst_video_frame_unmap(&frame);
    // The size returned is the decoded frame's, before any scaling.
    return {image, mapped.size()};
}

}  // namespace

QImage VideoThumbnail::frame(const QString& path, int maxPixels,
                             const std::atomic_bool& cancelled) {
    return still(path, kOffsetMs, maxPixels, cancelled).image;
}

VideoThumbnail::Still VideoThumbnail::still(const QString& path, int offsetMs, int maxPixels,
                                            const std::atomic_bool& cancelled) {
    if (cancelled.load() || maxPixels <= 0 || !gstreamerReady())
        return {};
    QElapsedTimer clock;
    clock.start();

    gchar* uri = gst_filename_to_uri(QFile::encodeName(path).constData(), nullptr);
    if (uri == nullptr)
        return {};
    Pipeline pipeline(gst_element_factory_make("playbin", nullptr));
    GstElement* sinkBin = gst_parse_bin_from_description(kFrameSink, TRUE, nullptr);
    if (!pipeline || sinkBin == nullptr) {
        g_free(uri);
        if (sinkBin != nullptr)
            gst_object_unref(gst_object_ref_sink(sinkBin));
        return {};
    }
    // playbin takes the floating reference of the sink bin.
    g_object_set(pipeline.get(), "uri", uri, "flags", kPlayVideoOnly, "video-sink", sinkBin,
                 nullptr);
    g_free(uri);
    std::unique_ptr<GstElement, ObjectDeleter> frames(
        gst_bin_get_by_name(GST_BIN(sinkBin), "frames"));
    if (!frames)
        return {};

    // Paused, the pipeline prerolls its first frame into the appsink without playing.
    gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
    if (!prerolled(pipeline.get(), clock, cancelled))
        return {};
    gint64 duration = 0;
    if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &duration) && duration > 0) {
        // The seek goes no further than a third of the video: an offset of 5000 ms on a 6 s video
        // seeks to 2 s.
        const gint64 offset = std::min<gint64>(offsetMs * GST_MSECOND, duration / 3);
        // An offset of 0 skips the seek, and a refused seek keeps the first frame; only a failed
        // preroll after a successful seek gives null.
        if (offset > 0 &&
            gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME,
                                    GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                    offset) &&
            !prerolled(pipeline.get(), clock, cancelled)) {
            return {};
        }
    }
    if (cancelled.load())
        return {};
    std::unique_ptr<GstSample, SampleDeleter> sample(
        gst_app_sink_try_pull_preroll(GST_APP_SINK(frames.get()), 0));
    if (!sample)
        return {};
    return imageOf(sample.get(), maxPixels);
}

VideoProbe VideoThumbnail::forSending() {
    return [](const std::filesystem::path& path) {
        // Never set, so a send-time probe runs until success, failure or the timeout.
        const std::atomic_bool never{false};
        const Still frame =
            still(QString::fromStdString(path.string()), 0, VideoStill::kPosterMaxPixels, never);
        VideoStill result;
        result.poster = frame.image;
        // A presentation is made only when a frame came out, from the frame's unscaled size with
        // no transform.
        if (!frame.image.isNull())
            result.presentation = VideoPresentation::make(QSizeF(frame.size), QTransform());
        return result;
    };
}

}  // namespace zephlora
