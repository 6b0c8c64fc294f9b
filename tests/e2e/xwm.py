"""Asks the window manager to maximize or restore an X11 window, as its title bar's button
does: a _NET_WM_STATE client message to the root window (EWMH)."""
from xclose import send_client_message

_REMOVE, _ADD = 0, 1
_SUBSTRUCTURE_NOTIFY_AND_REDIRECT = (1 << 19) | (1 << 20)


def set_maximized(window_id, maximized):
    send_client_message(window_id, b"_NET_WM_STATE",
                        [_ADD if maximized else _REMOVE, b"_NET_WM_STATE_MAXIMIZED_VERT",
                         b"_NET_WM_STATE_MAXIMIZED_HORZ", 1],  # 1: a normal application
                        to_root=True, mask=_SUBSTRUCTURE_NOTIFY_AND_REDIRECT)
