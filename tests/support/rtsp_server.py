#!/usr/bin/python3
"""RTSP test peer: GStreamer's RTSP server with a few live test streams on 127.0.0.1.

Mounts (video and audio are live test sources, 320x240 at 25 frames per second):
  /h264   H.264 with AAC audio
  /h265   H.265 with G.726 (32 kbit/s) audio
  /mjpeg  Motion JPEG with G.711 mu-law audio
  /mpeg4  MPEG-4 Visual, no audio
  /mpeg4config  MPEG-4 Visual with the configuration headers again before every key picture, no audio
  /alaw   H.264 with G.711 A-law audio
  /h264slices  H.264, four slices a picture, parameter sets only in the SDP, no audio
  /h264slicesets  H.264, four slices a picture, the parameter sets again before every slice of a
               key picture (all at one RTP time), no audio
  /audioonly   G.711 mu-law audio and no video
  /file   the file given with --file (MP4 with H.264 and AAC), played once from its start

Usage: rtsp_server.py [--port N] [--user U --password P [--auth basic|digest]] [--file F]
                      [--alias PATH=MOUNT ...]
--alias serves at PATH what MOUNT (one of the mounts above) serves.
Port 0 (the default) lets the system choose. Once the server listens it prints one line
"READY <port>" on stdout. It ends on SIGTERM, when stdin reaches end of file, or when the process
that started it dies; it then stops every pipeline and exits with status 0.

Runs with Debian's /usr/bin/python3, which has the gi module.
"""

import argparse
import ctypes
import os
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstRtsp", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

VIDEO_CAPS = "video/x-raw,format=I420,width=320,height=240,framerate=25/1"
VIDEO_SRC = "videotestsrc is-live=true pattern=ball ! " + VIDEO_CAPS


def audio_src(rate):
    return ("audiotestsrc is-live=true wave=sine samplesperbuffer=%d ! audioconvert ! audioresample ! "
            "audio/x-raw,format=S16LE,rate=%d,channels=1" % (rate // 50, rate))


H264_VIDEO = (VIDEO_SRC + " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=300 "
              "! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96")

MOUNTS = {
    "/h264": (H264_VIDEO + " " + audio_src(16000) + " ! voaacenc bitrate=32000 ! rtpmp4gpay name=pay1 pt=97"),
    # Every picture coded in four slices, as many cameras do; the parameter sets only in the SDP.
    "/h264slices": (VIDEO_SRC + " ! x264enc speed-preset=ultrafast key-int-max=25 bitrate=300 threads=1 "
                    "option-string=slices=4:sliced-threads=0:bframes=0:repeat-headers=0 "
                    "! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=0"),
    # The payloader sends SPS and PPS before every IDR slice, so a key picture reads SPS, PPS,
    # slice, SPS, PPS, slice ... at one time.
    "/h264slicesets": (VIDEO_SRC + " ! x264enc speed-preset=ultrafast key-int-max=25 bitrate=300 threads=1 "
                       "option-string=slices=4:sliced-threads=0:bframes=0 "
                       "! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=-1"),
    # The server answers PLAY (whose Range asks for a flushing seek of the live pipeline) only once
    # a picture has come through again, and a flush makes x264enc and x265enc set their encoders up
    # anew: with one thread (x265: one worker pool) rather than one per core that takes a third to a
    # fifth of the time on a busy machine.
    "/h265": (VIDEO_SRC + " ! x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=300 "
              "option-string=pools=1:frame-threads=1 ! rtph265pay name=pay0 pt=96 "
              + audio_src(8000) + " ! avenc_g726 bitrate=32000 ! rtpg726pay name=pay1 pt=97"),
    "/mjpeg": (VIDEO_SRC + " ! jpegenc quality=50 ! rtpjpegpay name=pay0 pt=26 "
               + audio_src(8000) + " ! mulawenc ! rtppcmupay name=pay1 pt=0"),
    # The media pipeline restarts its running time after preparing, which libav's MPEG-4 encoder
    # refuses (it needs rising time stamps); so MPEG-4 is encoded once in a pipeline of its own and
    # fed to every media through an appsrc, each media's buffers stamped anew from 0, unevenly as a
    # camera stamping pictures on arrival does (gaps of 53, 53 and 14 ms: only the coded picture
    # times tell 25 pictures a second). (Stamped by the appsrc as they arrived, they ran ahead of
    # the media's own time now and then on a busy machine, and the server held them back for
    # seconds after PLAY.)
    # (A second, live audio branch would make the server try a seek on PLAY that the appsrc refuses,
    # so this mount carries video only.)
    # One VOP a packet (max-ptime below a frame's duration), as cameras send them.
    "/mpeg4": ("appsrc name=feed is-live=true format=time "
               "! rtpmp4vpay name=pay0 pt=96 max-ptime=20000000"),
    # The payloader repeats the configuration headers in the stream before each key picture, as
    # cameras that are read without the SDP's config send them.
    "/mpeg4config": ("appsrc name=feed is-live=true format=time "
                     "! rtpmp4vpay name=pay0 pt=96 max-ptime=20000000 config-interval=1"),
    "/audioonly": audio_src(8000) + " ! mulawenc ! rtppcmupay name=pay0 pt=0",
    "/alaw": (H264_VIDEO + " " + audio_src(8000) + " ! alawenc ! rtppcmapay name=pay1 pt=8"),
}


# A recorded stream, sent at its own pace: no encoder in the way.
FILE_MOUNT = ('filesrc location="%s" ! qtdemux name=d '
              "d.video_0 ! queue ! h264parse config-interval=-1 ! rtph264pay name=pay0 pt=96 "
              "d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97")

MPEG4_ENCODER = (VIDEO_SRC + " ! avenc_mpeg4 gop-size=25 bitrate=300000 ! mpeg4videoparse config-interval=1 "
                 "! appsink name=out emit-signals=true sync=false max-buffers=4 drop=true")


class EncodedFeed:
    """Runs one encoder pipeline and pushes copies of its buffers into the appsrc "feed" of every
    prepared media."""

    def __init__(self, launch):
        self.sources = []
        self.counts = {}
        self.pipeline = Gst.parse_launch(launch)
        self.pipeline.get_by_name("out").connect("new-sample", self.on_sample)

    def start(self):
        self.pipeline.set_state(Gst.State.PLAYING)

    def stop(self):
        self.sources = []
        self.pipeline.set_state(Gst.State.NULL)

    def on_sample(self, sink):
        sample = sink.emit("pull-sample")
        buf = sample.get_buffer()
        for src in list(self.sources):
            if src.get_property("caps") is None:
                src.set_property("caps", sample.get_caps())
            copy = buf.copy()
            n = self.counts.get(src, 0)
            self.counts[src] = n + 1
            copy.pts = n * (Gst.SECOND // 25) + (n % 3) * 13 * Gst.MSECOND
            copy.dts = Gst.CLOCK_TIME_NONE
            copy.duration = Gst.SECOND // 25
            src.emit("push-buffer", copy)
        return Gst.FlowReturn.OK

    def attach(self, _factory, media):
        src = media.get_element().get_by_name("feed")
        if src is None:
            return
        self.sources.append(src)
        def forget(_media):
            if src in self.sources:
                self.sources.remove(src)
            self.counts.pop(src, None)

        media.connect("unprepared", forget)


def die_with_parent():
    # PR_SET_PDEATHSIG = 1: the peer never outlives the test that started it.
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)
    except OSError:
        pass
    if os.getppid() == 1:
        sys.exit(0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user")
    ap.add_argument("--password", default="")
    ap.add_argument("--auth", choices=["basic", "digest"], default="basic")
    ap.add_argument("--file")
    ap.add_argument("--alias", action="append", default=[])
    args = ap.parse_args()

    die_with_parent()
    Gst.init(None)
    loop = GLib.MainLoop()

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))

    permissions = None
    if args.user is not None:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        if args.auth == "digest":
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
            auth.add_digest(args.user, args.password, token)
        else:
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("user", "media.factory.access", True)
        permissions.add_permission_for_role("user", "media.factory.construct", True)

    feed = EncodedFeed(MPEG4_ENCODER)
    mounts = server.get_mount_points()
    table = dict(MOUNTS)
    if args.file:
        table["/file"] = FILE_MOUNT % GLib.strescape(os.path.abspath(args.file))
    for alias in args.alias:
        path, _, mount = alias.partition("=")
        if not path.startswith("/") or mount not in table:
            print("FAILED alias %s" % alias, flush=True)
            return 1
        table[path] = table[mount]
    for path, launch in table.items():
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch("( " + launch + " )")
        factory.set_shared(False)
        if "name=feed" in launch:
            factory.connect("media-configure", feed.attach)
        if permissions is not None:
            factory.set_permissions(permissions)
        mounts.add_factory(path, factory)

    feed.start()
    if server.attach(None) == 0:
        print("FAILED attach", flush=True)
        return 1

    def on_stdin(_fd, _cond):
        loop.quit()
        return False

    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_ERR, on_stdin)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: (loop.quit(), False)[1])
    print("READY %d" % server.get_bound_port(), flush=True)
    loop.run()
    # Tearing the interpreter down while GStreamer's threads still call into Python crashes now
    # and then: stop every pipeline first, then leave without running the interpreter's teardown.
    feed.stop()
    pool = server.get_session_pool()
    if pool is not None:
        pool.filter(lambda _pool, _session: GstRtspServer.RTSPFilterResult.REMOVE)
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
