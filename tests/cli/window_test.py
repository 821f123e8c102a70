"""vboard's window under a virtual X server.

- After a test-mode run (PB1 at 3.0 s and 3.5 s, the first test image
  classified) the window shows the panel model's screen pixel for pixel at
  twice its size, the green LED lit and the red one dark, the camera pane
  the sensor's colour bars (no photo given), and the console's text; the
  console still reaches standard output.
- A click on the window's PB2 button, then key 1 held for a moment, choose
  camera mode, as PB2 then PB1 on the board; Right shows the camera the
  folder's next photo, which the capture on key 1 then shows; F12 saves the
  window and the panel; the close button ends the run with status 0.

Input goes through the X server (its XTEST extension, from libXtst), as a
user's would. Skips (exit 77) when xvfb-run is not installed."""
import ctypes
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

SCREEN_W, SCREEN_H = 1280, 1024
# Where the window puts the panel and the PB2 button, and the colours of its
# LEDs and console text (sim/vboard/window.cpp).
PANEL_X, PANEL_Y, SCALE = 12, 12, 2
PB2_CENTRE = (907, 78)
LED_GREEN_LIT, LED_RED_LIT = (40, 230, 70), (250, 50, 40)
LED_GREEN_DARK, LED_RED_DARK = (24, 64, 32), (72, 24, 22)
CONSOLE_TEXT = (190, 230, 190)
# Guards against a hung run, not a measure of speed.
GIVE_UP_S = 60

failures = []


def check(what, ok):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)


def count(img, rgb):
    return int(np.all(img == np.array(rgb, dtype=np.uint8), axis=-1).sum())


def screenshot_run(vboard, tmp):
    win, panel = Path(tmp, "window.png"), Path(tmp, "panel.png")
    run = subprocess.run(
        [vboard, "--window", "--quiet", "--press", "1", "3000", "50", "--press", "1", "3500", "50",
         "--window-screenshot", "4200", str(win), str(panel)],
        capture_output=True, timeout=300)
    check("the run ends with status 0", run.returncode == 0)
    if run.returncode != 0:
        print(run.stderr.decode(errors="replace"))
    check("the console still reaches standard output",
          b"Exemplu de retea neuronala CNN cu 2 clase (Mirelo)" in run.stdout and b"Mod test" in run.stdout)
    if not (win.exists() and panel.exists()):
        check("the window and the panel were saved", False)
        return None
    w = np.asarray(Image.open(win).convert("RGB"))
    p = np.asarray(Image.open(panel).convert("RGB"))
    check("the panel's screenshot is 320x240", p.shape == (240, 320, 3))
    check("the firmware has drawn on the panel (many colours)", len(np.unique(p.reshape(-1, 3), axis=0)) > 100)
    area = w[PANEL_Y:PANEL_Y + 240 * SCALE, PANEL_X:PANEL_X + 320 * SCALE]
    scaled = p.repeat(SCALE, axis=0).repeat(SCALE, axis=1)
    check("the window's panel area is the panel model's screen at twice its size",
          area.shape == scaled.shape and bool(np.array_equal(area, scaled)))
    outside = w.copy()
    outside[PANEL_Y:PANEL_Y + 240 * SCALE, PANEL_X:PANEL_X + 320 * SCALE] = 0
    check("test mode: the green LED is lit", count(outside, LED_GREEN_LIT) > 100 and count(outside, LED_GREEN_DARK) == 0)
    check("test mode: the red LED is dark", count(outside, LED_RED_DARK) > 100 and count(outside, LED_RED_LIT) == 0)
    check("no photo: the camera pane shows the sensor's colour bars",
          all(count(outside, bar) > 2000 for bar in [(255, 255, 0), (0, 255, 255), (255, 0, 255), (0, 0, 255)]))
    check("the console's text is drawn below the panel", count(w[PANEL_Y + 240 * SCALE:], CONSOLE_TEXT) > 500)
    return w.shape[1], w.shape[0]


class FakeInput:
    """A user at the X server: pointer and keys through its XTEST extension,
    and the close button as a window manager sends it (WM_DELETE_WINDOW)."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        vp, ci, cu, cl = ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong
        x = self.x11
        x.XOpenDisplay.restype = vp
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XFlush.argtypes = [vp]
        x.XKeysymToKeycode.argtypes = [vp, cl]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XDefaultRootWindow.argtypes = [vp]
        x.XDefaultRootWindow.restype = cl
        x.XQueryTree.argtypes = [vp, cl, ctypes.POINTER(cl), ctypes.POINTER(cl),
                                 ctypes.POINTER(ctypes.POINTER(cl)), ctypes.POINTER(cu)]
        x.XFetchName.argtypes = [vp, cl, ctypes.POINTER(ctypes.c_char_p)]
        x.XInternAtom.argtypes = [vp, ctypes.c_char_p, ci]
        x.XInternAtom.restype = cl
        x.XSendEvent.argtypes = [vp, cl, ci, ctypes.c_long, ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [vp, ci, ci, ci, cl]
        self.xtst.XTestFakeButtonEvent.argtypes = [vp, cu, ci, cl]
        self.xtst.XTestFakeKeyEvent.argtypes = [vp, cu, ci, cl]
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("cannot open the X display")

    def _flush(self, hold_s):
        self.x11.XFlush(self.dpy)
        time.sleep(hold_s)

    def click(self, x, y, hold_s=0.2):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self._flush(0.1)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self._flush(hold_s)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self._flush(0.1)

    def key(self, keysym, hold_s=0.2):
        code = self.x11.XKeysymToKeycode(self.dpy, keysym)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self._flush(hold_s)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self._flush(0.1)

    def close(self, title_prefix):
        """Asks the top-level window whose title starts so to close."""
        cl = ctypes.c_ulong
        root, parent, children, n = cl(), cl(), ctypes.POINTER(cl)(), ctypes.c_uint()
        self.x11.XQueryTree(self.dpy, self.x11.XDefaultRootWindow(self.dpy), ctypes.byref(root),
                            ctypes.byref(parent), ctypes.byref(children), ctypes.byref(n))
        for i in range(n.value):
            name = ctypes.c_char_p()
            if self.x11.XFetchName(self.dpy, children[i], ctypes.byref(name)) and name.value \
                    and name.value.startswith(title_prefix):
                break
        else:
            return False

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", cl), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", cl), ("message_type", cl),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        ev = Event()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = children[i]
        ev.xclient.message_type = self.x11.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = self.x11.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        self.x11.XSendEvent(self.dpy, children[i], 0, 0, ctypes.byref(ev))
        self._flush(0)
        return True


def read_until(stream, text, got):
    deadline = time.monotonic() + GIVE_UP_S
    while text not in got and time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], 1.0)
        if ready:
            chunk = os.read(stream.fileno(), 4096)
            if not chunk:
                break
            got += chunk
    return got


def input_run(vboard, size, tmp):
    """Camera mode chosen with the mouse and a key, the second photo of the
    folder chosen with Right, a capture, F12, then the close button."""
    photos = Path(tmp, "photos")
    photos.mkdir()
    Image.new("RGB", (200, 150), (255, 0, 0)).save(photos / "a-red.png")
    Image.new("RGB", (200, 150), (0, 0, 255)).save(photos / "b-blue.png")
    fake = FakeInput()
    run = subprocess.Popen([vboard, "--window", "--quiet", "--camera", str(photos)], cwd=tmp,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out = read_until(run.stdout, b"pentru modul camera", b"")
        check("the firmware waits for the mode choice", b"pentru modul camera" in out)
        # SDL centres the window on the screen.
        left, top = (SCREEN_W - size[0]) // 2, (SCREEN_H - size[1]) // 2
        fake.click(left + PB2_CENTRE[0], top + PB2_CENTRE[1])
        fake.key(0x31)  # '1'
        out = read_until(run.stdout, b"Mod ", out)
        check("a click on PB2, then key 1, choose camera mode", b"Mod camera" in out)
        fake.key(0xFF53)  # Right: the next photo
        fake.key(0x31)
        out = read_until(run.stdout, b"Decizie: ", out)
        check("key 1 captures and classifies", b"Intrarea - de la camera" in out and b"Decizie: " in out)
        fake.key(0xFFC9)  # F12
        err = read_until(run.stderr, b"vboard: saved", b"")
        check("F12 saves the window and the panel", b"vboard: saved vboard-window-1.png and vboard-panel-1.png" in err)
        check("the close button was found", fake.close(b"vboard"))
        _, rest = run.communicate(timeout=GIVE_UP_S)
        check("closing the window ends the run with status 0",
              run.returncode == 0 and b"the window was closed" in err + rest)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    if not Path(tmp, "vboard-panel-1.png").exists():
        return
    p = np.asarray(Image.open(Path(tmp, "vboard-panel-1.png")).convert("RGB")).astype(int)
    w = np.asarray(Image.open(Path(tmp, "vboard-window-1.png")).convert("RGB"))
    blue = ((p[..., 2] > 150) & (p[..., 0] < 80) & (p[..., 1] < 80)).sum()
    red = ((p[..., 0] > 150) & (p[..., 1] < 80) & (p[..., 2] < 80)).sum()
    check(f"the capture shows the second photo (blue {blue}, red {red} pixels)", blue > 5000 and red < 100)
    check("the window shows the second photo", count(w, (0, 0, 255)) > 20000 and count(w, (255, 0, 0)) == 0)
    check("camera mode: the red LED is lit, the green one dark",
          count(w, LED_RED_LIT) > 100 and count(w, LED_GREEN_LIT) == 0)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        vboard = os.path.abspath(sys.argv[2])
        with tempfile.TemporaryDirectory() as tmp:
            size = screenshot_run(vboard, tmp)
            if size:
                input_run(vboard, size, tmp)
        print(f"{len(failures)} failed")
        return 1 if failures else 0
    xvfb = shutil.which("xvfb-run")
    if not xvfb:
        print("xvfb-run is not installed: skipped")
        return 77
    return subprocess.call([xvfb, "-a", "-s", f"-screen 0 {SCREEN_W}x{SCREEN_H}x24",
                            sys.executable, os.path.abspath(__file__), "--inside", sys.argv[1]])


if __name__ == "__main__":
    sys.exit(main())
