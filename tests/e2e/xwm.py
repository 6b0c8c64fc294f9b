"""Asks the window manager to maximize or restore an X11 window, as its title bar's button
does: a _NET_WM_STATE client message to the root window (EWMH)."""
import ctypes

from xclose import _Event, _x11

_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]

_REMOVE, _ADD = 0, 1
_SUBSTRUCTURE_NOTIFY_AND_REDIRECT = (1 << 19) | (1 << 20)


def set_maximized(window_id, maximized):
    display = _x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = int(window_id)
        event.client.message_type = _x11.XInternAtom(display, b"_NET_WM_STATE", 0)
        event.client.format = 32
        event.client.data[0] = _ADD if maximized else _REMOVE
        event.client.data[1] = _x11.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_VERT", 0)
        event.client.data[2] = _x11.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_HORZ", 0)
        event.client.data[3] = 1  # a normal application
        _x11.XSendEvent(display, _x11.XDefaultRootWindow(display), 0,
                        _SUBSTRUCTURE_NOTIFY_AND_REDIRECT, ctypes.byref(event))
        _x11.XFlush(display)
    finally:
        _x11.XCloseDisplay(display)
