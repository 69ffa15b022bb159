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
                      [--alias PATH=MOUNT ...] [--tcp-only]
--alias serves at PATH what MOUNT (one of the mounts above) serves.
--tcp-only offers RTP interleaved in the RTSP connection only: a SETUP asking for UDP is refused
with 461 Unsupported Transport, as a camera that streams over TCP alone refuses it.
Port 0 (the default) lets the system choose. Once the server listens it prints one line
"READY <port>" on stdout, and then one line "MEDIA-ERROR <path>: <element>: <message>" for every
error a media meets (a failure of the peer, not of its client). It ends on SIGTERM, when stdin reaches end of file, or when the process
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
gi.require_version("GstVideo", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer, GstVideo  # noqa: E402

VIDEO_CAPS = "video/x-raw,format=I420,width=320,height=240,framerate=25/1"
VIDEO_SRC = "videotestsrc is-live=true pattern=ball ! " + VIDEO_CAPS


def audio_src(rate):
    return ("audiotestsrc is-live=true wave=sine samplesperbuffer=%d ! audioconvert ! audioresample ! "
            "audio/x-raw,format=S16LE,rate=%d,channels=1" % (rate // 50, rate))


# A client may set up only some streams of a mount (video without its audio, as most here do):
# the payloader of a stream nobody set up pushes into nothing, and the source would stop with
# "not-linked" and put the whole media in error. A tee that allows that stands before each
# payloader of a mount with more than one stream.
UNLINKED_OK = "tee allow-not-linked=true ! "

H264_VIDEO = (VIDEO_SRC + " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=300 "
              "! video/x-h264,profile=baseline ! " + UNLINKED_OK + "rtph264pay name=pay0 pt=96")

# On PLAY with a Range (every client here sends one) the server seeks the media, and a media with a
# live test source counts as seekable: the flush makes an encoder in the media set itself up anew,
# which x264 and x265 take seconds for on a busy machine. Those encoders, and the audio encoder
# beside one, run once in a pipeline of their own (started when a media first needs them) and feed
# each media through an appsrc, which is not seekable, so PLAY does not seek. (A live source
# beside an appsrc in one media would make the server try the seek, and the appsrc refuse it.)
def fed(name):
    return "appsrc name=feed_%s is-live=true format=time ! " % name


def encoder(launch):
    return launch + " ! appsink name=out emit-signals=true sync=false max-buffers=4 drop=true"


ENCODERS = {
    # Every picture coded in four slices, as many cameras do. One encoder thread: several servers
    # run side by side.
    "h264slices": encoder(VIDEO_SRC + " ! x264enc speed-preset=ultrafast key-int-max=25 bitrate=300 threads=1 "
                          "option-string=slices=4:sliced-threads=0:bframes=0:repeat-headers=0 "
                          "! video/x-h264,profile=baseline"),
    "h264slicesets": encoder(VIDEO_SRC + " ! x264enc speed-preset=ultrafast key-int-max=25 bitrate=300 threads=1 "
                             "option-string=slices=4:sliced-threads=0:bframes=0 ! video/x-h264,profile=baseline"),
    "h265": encoder(VIDEO_SRC + " ! x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=300 "
                    "option-string=pools=1:frame-threads=1"),
    "g726": encoder(audio_src(8000) + " ! avenc_g726 bitrate=32000"),
    # The media pipeline restarts its running time after preparing, which libav's MPEG-4 encoder
    # refuses (it needs rising time stamps), so MPEG-4 is fed the same way.
    "mpeg4": encoder(VIDEO_SRC + " ! avenc_mpeg4 gop-size=25 bitrate=300000 ! mpeg4videoparse config-interval=1"),
}

MOUNTS = {
    "/h264": (H264_VIDEO + " " + audio_src(16000) + " ! voaacenc bitrate=32000 ! " + UNLINKED_OK
              + "rtpmp4gpay name=pay1 pt=97"),
    # The parameter sets only in the SDP.
    "/h264slices": fed("h264slices") + "rtph264pay name=pay0 pt=96 config-interval=0",
    # The payloader sends SPS and PPS before every IDR slice, so a key picture reads SPS, PPS,
    # slice, SPS, PPS, slice ... at one time.
    "/h264slicesets": fed("h264slicesets") + "rtph264pay name=pay0 pt=96 config-interval=-1",
    "/h265": (fed("h265") + UNLINKED_OK + "rtph265pay name=pay0 pt=96 "
              + fed("g726") + UNLINKED_OK + "rtpg726pay name=pay1 pt=97"),
    "/mjpeg": (VIDEO_SRC + " ! jpegenc quality=50 ! " + UNLINKED_OK + "rtpjpegpay name=pay0 pt=26 "
               + audio_src(8000) + " ! mulawenc ! " + UNLINKED_OK + "rtppcmupay name=pay1 pt=0"),
    # One VOP a packet (max-ptime below a frame's duration), as cameras send them.
    "/mpeg4": fed("mpeg4") + "rtpmp4vpay name=pay0 pt=96 max-ptime=20000000",
    # The payloader repeats the configuration headers in the stream before each key picture, as
    # cameras that are read without the SDP's config send them.
    "/mpeg4config": fed("mpeg4") + "rtpmp4vpay name=pay0 pt=96 max-ptime=20000000 config-interval=1",
    "/audioonly": audio_src(8000) + " ! mulawenc ! rtppcmupay name=pay0 pt=0",
    "/alaw": (H264_VIDEO + " " + audio_src(8000) + " ! alawenc ! " + UNLINKED_OK
              + "rtppcmapay name=pay1 pt=8"),
}


# A recorded stream, sent at its own pace: no encoder in the way.
FILE_MOUNT = ('filesrc location="%s" ! qtdemux name=d '
              "d.video_0 ! queue ! h264parse config-interval=-1 ! rtph264pay name=pay0 pt=96 "
              "d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97")


class FedSource:
    """One media's appsrc and where its stream stands.

    Until the media plays, the source gets one buffer (a key picture for video), which is what
    preparing the media waits for; while it plays it gets every buffer, starting at a key picture.
    Holding the rest back, as a camera's server does before PLAY, keeps PLAY from bringing a burst
    of old pictures. Time stamps start at 0 and go on from the last one after every pause, so they
    never run ahead of the media's own time."""

    def __init__(self, src):
        self.src = src
        self.playing = False
        self.primed = False    # the one buffer before PLAY was given
        self.resume = None     # encoder time of the first buffer of this run
        self.offset = 0        # media time that buffer gets
        self.next = 0          # media time after the last buffer given


class EncodedFeed:
    """Runs one encoder pipeline (from the first media that needs it on) and pushes copies of its
    buffers into the appsrc of every prepared media fed by it."""

    def __init__(self, launch, uneven=False, video=True):
        self.launch = launch
        self.uneven = uneven
        self.video = video
        self.sources = {}
        self.counts = {}
        self.started = False
        # Made now, so that loading the plug-ins does not hold up the first DESCRIBE.
        self.pipeline = Gst.parse_launch(launch)
        self.sink = self.pipeline.get_by_name("out")
        self.sink.connect("new-sample", self.on_sample)

    def ensure_started(self):
        if not self.started:
            self.started = True
            self.pipeline.set_state(Gst.State.PLAYING)

    def stop(self):
        self.sources = {}
        self.pipeline.set_state(Gst.State.NULL)

    def want_key_picture(self):
        if self.video:
            self.sink.send_event(GstVideo.video_event_new_upstream_force_key_unit(Gst.CLOCK_TIME_NONE, False, 0))

    def on_sample(self, sink):
        sample = sink.emit("pull-sample")
        buf = sample.get_buffer()
        for fs in list(self.sources.values()):
            if fs.src.get_property("caps") is None:
                fs.src.set_property("caps", sample.get_caps())
            if self.uneven:
                self.push_uneven(fs, buf)
            else:
                self.push_paced(fs, buf)
        return Gst.FlowReturn.OK

    def push_uneven(self, fs, buf):
        # MPEG-4 is stamped anew from 0 for each media, unevenly as a camera stamping pictures on
        # arrival does (gaps of 53, 53 and 14 ms: only the coded picture times tell 25 pictures a
        # second). Its media get every buffer from their start on, before PLAY too.
        copy = buf.copy()
        n = self.counts.get(fs.src, 0)
        self.counts[fs.src] = n + 1
        copy.pts = n * (Gst.SECOND // 25) + (n % 3) * 13 * Gst.MSECOND
        copy.dts = Gst.CLOCK_TIME_NONE
        copy.duration = Gst.SECOND // 25
        fs.src.emit("push-buffer", copy)

    def push_paced(self, fs, buf):
        if fs.primed and not fs.playing:
            return
        if fs.resume is None:
            if self.video and buf.has_flags(Gst.BufferFlags.DELTA_UNIT):
                return
            fs.resume = buf.pts
            fs.offset = fs.next
        copy = buf.copy()
        copy.pts = fs.offset + (buf.pts - fs.resume)
        copy.dts = Gst.CLOCK_TIME_NONE
        fs.next = copy.pts + (buf.duration if buf.duration != Gst.CLOCK_TIME_NONE else 0)
        if not fs.playing:
            fs.primed = True
            fs.resume = None
        fs.src.emit("push-buffer", copy)

    def attach(self, media, src):
        self.ensure_started()
        fs = FedSource(src)
        self.sources[src] = fs

        def on_state(_media, state):
            playing = state == Gst.State.PLAYING
            if playing and not fs.playing:
                fs.resume = None
                self.want_key_picture()
            fs.playing = playing

        def forget(_media):
            self.sources.pop(src, None)
            self.counts.pop(src, None)

        if not self.uneven:
            media.connect("new-state", on_state)
        media.connect("unprepared", forget)
        self.want_key_picture()


class Feeds:
    """The encoder feeds by name, each started when a media first asks for it."""

    def __init__(self):
        self.feeds = {name: EncodedFeed(launch, uneven=name == "mpeg4", video=name != "g726")
                      for name, launch in ENCODERS.items()}

    def attach(self, _factory, media):
        it = media.get_element().iterate_recurse()
        while True:
            result, element = it.next()
            if result != Gst.IteratorResult.OK:
                break
            name = element.get_name()
            if name.startswith("feed_") and name[5:] in self.feeds:
                self.feeds[name[5:]].attach(media, element)

    def stop(self):
        for feed in self.feeds.values():
            feed.stop()


def report_errors(path):
    """Prints "MEDIA-ERROR <path>: <element>: <message>" on stdout for every error a media of the
    mount meets, so that a test can tell that the server itself failed."""

    def on_error(_bus, message):
        err, _debug = message.parse_error()
        print("MEDIA-ERROR %s: %s: %s" % (path, message.src.get_name(), err.message), flush=True)

    def configure(_factory, media):
        # The media's own bin forwards its children's messages to the pipeline's bus.
        pipeline = media.get_element().get_parent()
        bus = pipeline.get_bus() if pipeline is not None else None
        if bus is not None:
            bus.enable_sync_message_emission()
            bus.connect("sync-message::error", on_error)

    return configure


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
    ap.add_argument("--tcp-only", action="store_true")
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

    feeds = Feeds()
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
        if args.tcp_only:
            factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
        if "name=feed_" in launch:
            factory.connect("media-configure", feeds.attach)
        factory.connect("media-configure", report_errors(path))
        if permissions is not None:
            factory.set_permissions(permissions)
        mounts.add_factory(path, factory)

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
    feeds.stop()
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
