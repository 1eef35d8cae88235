/*
 * Pasting happens in two steps: a request asks the selection's owner to write its text into a
 * property of the window, and clipboard_event collects it when the owner answers. Both steps use
 * the display, window and atoms that clipboard_init stores, and return early while there is no
 * display. Collected text is converted to QL characters and joins the queue of pastes.
 */
#include "x11/clipboard.h"

#include <X11/Xatom.h>

#include "host/log.h"
#include "drivers/host_chars.h"
#include "drivers/charset.h"
#include "x11/control_socket.h"

namespace {

Display* dpy = nullptr;
Window win = 0;
Atom clipboard = 0, utf8_string = 0, paste_property = 0, incr = 0;

void request(Atom selection, Atom target, Time when)
{
    if (!dpy) return;
    XConvertSelection(dpy, selection, target, paste_property, win, when);
    XFlush(dpy);
}

}  // namespace

void clipboard_init(Display* d, Window w)
{
    dpy = d;
    win = w;
    clipboard = XInternAtom(d, "CLIPBOARD", False);
    utf8_string = XInternAtom(d, "UTF8_STRING", False);
    paste_property = XInternAtom(d, "ZK_PASTE", False);
    incr = XInternAtom(d, "INCR", False);
}

void paste_clipboard(Time when) { request(clipboard, utf8_string, when); }

void paste_primary(Time when)
{
    if (!dpy) return;
    request(XGetSelectionOwner(dpy, XA_PRIMARY) != 0 ? XA_PRIMARY : clipboard, utf8_string, when);
}

std::string selection_to_ql(const std::string& text, bool utf8)
{
    std::string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // In a CR LF pair only the LF is kept, so "a\r\nb\rc" becomes "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            lines += '\n';
        } else {
            lines += text[i];
        }
    }
    std::string ql;
    if (utf8) {
        size_t used = zk::utf8_to_ql(lines.data(), lines.size(), ql);
        if (used < lines.size()) ql += '?';  // cut off in the middle of a character
    } else {
        for (char c : lines) ql += static_cast<char>(iso2ql(static_cast<uint8_t>(c)));
    }
    return ql;
}

void clipboard_event(const XSelectionEvent& ev)
{
    if (!dpy || ev.requestor != win) return;
    // No property means the owner refused. A refused XA_STRING is not retried, so the requests
    // cannot loop.
    if (ev.property == 0) {
        // An owner that cannot give UTF-8 may still give ISO 8859-1.
        if (ev.target == utf8_string) request(ev.selection, XA_STRING, ev.time);
        return;
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // At most 1 MB, as for a paste through the control socket.
    if (XGetWindowProperty(dpy, win, ev.property, 0, static_cast<long>(kIpcMaxText / 4), True, AnyPropertyType, &type, &format, &items,
                           &after, &data) != Success)
        return;
    // An INCR property only announces a transfer in pieces and holds no text, so nothing is
    // queued.
    if (type == incr) {
        log_message(kWarning, "the selection is too large to paste (more than the X server passes at once)");
    } else if (format == 8 && data && items > 0) {
        // The type delivered, not the one requested, selects the decoding.
        std::string ql = selection_to_ql(std::string(reinterpret_cast<char*>(data), items), type != XA_STRING);
        if (after > 0) log_message(kWarning, "only the first %u bytes of the selection are pasted", kIpcMaxText);
        insert_keyQ(ql.size(), ql.data());
    }
    // Xlib allocated this buffer, so it is released even when nothing was queued.
    if (data) XFree(data);
}
