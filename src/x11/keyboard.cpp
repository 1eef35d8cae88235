// Keyboard translation. The QL's keyboard is an 8 x 8 matrix; its IPC reports a key stroke as
// the key's matrix position (0 to 63) with modifier bits. In the QL-key mode character keys
// send those positions, so that the QL's own layout applies; in the host-character mode they
// send the character the X layout produced, translated to the QL character set.
#include "x11/keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <bitset>
#include <vector>

#include "drivers/charset.h"
#include "host/settings.h"
#include "hw/ipc_keyboard.h"
#include "host/signals.h"
#include "x11/window.h"


namespace {

// Turns X key events into changes to the ipc state (modifier flags, matrix rows, key_down) and
// entries in the key queue. init_keymap must run first, since it sizes ktable through
// refresh_keymap. xql_key then handles modifiers itself, finds a matrix position through the two
// tables, and queues either that position or a character. caps_down tells whether Caps Lock counts
// as held. caps_emu becomes 1 at the first other key event during that time and is not cleared
// again; from then on xql_key treats a Caps Lock release as a press.
int caps_down = 0, caps_emu = 0;
int maps_per_code = 1;
std::bitset<256> held;  // X keycodes down in this window
// Scratch space for keycode_from_Xkeycode, one slot for each of the maps_per_code keysyms of a
// key.
std::vector<KeySym> ktable;
XComposeStatus compose;

}  // namespace

// Searched before keysymtable2. A match here sets di to 1, which keeps xql_key from sending the
// key as host text. A zero keysym ends either table, so it can't be an entry.
const kstable keysymtable1[] = {
    {XK_KP_Left, 49, 0}, {XK_KP_Up, 50, 0},     {XK_KP_Right, 52, 0},   {XK_KP_Down, 55, 0},
    {XK_KP_Divide, 5, 0}, {XK_KP_Subtract, 21, 0}, {XK_KP_Add, -1, 43}, {XK_sterling, -1, 96},
    {XK_Left, 49, 0},    {XK_Up, 50, 0},        {XK_Right, 52, 0},      {XK_Down, 55, 0},
    {XK_F1, 57, 0},      {XK_F2, 59, 0},        {XK_F3, 60, 0},         {XK_F4, 56, 0},
    {XK_F5, 61, 0},      {XK_Return, 48, 0},    {XK_KP_Enter, 48, 0},   {XK_space, 54, 0},
    {XK_Tab, 19, 0},     {XK_Escape, 51, 0},    {XK_Caps_Lock, 33, 0},  {0, 0, 0},
};

// Letters stand here in lower case only; xql_key folds capitals before the lookup. An entry with
// code -1 has no matrix position and is delivered as its character.
const kstable keysymtable2[] = {
    {XK_5, 58, 0},   {XK_4, 62, 0},      {XK_7, 63, 0},      {XK_bracketleft, 40, 0}, {XK_z, 41, 0},
    {XK_period, 42, 0}, {XK_c, 43, 0},   {XK_b, 44, 0},      {XK_grave, 45, 0},    {XK_m, 46, 0},
    {XK_asciitilde, 47, 0}, {XK_bar, 32, 0}, {XK_k, 34, 0},  {XK_s, 35, 0},        {XK_f, 36, 0},
    {XK_equal, 37, 0}, {XK_g, 38, 0},    {XK_semicolon, 39, 0}, {XK_l, 24, 0},     {XK_3, 25, 0},
    {XK_h, 26, 0},   {XK_1, 27, 0},      {XK_a, 28, 0},      {XK_p, 29, 0},        {XK_d, 30, 0},
    {XK_j, 31, 0},   {XK_9, 16, 0},      {XK_w, 17, 0},      {XK_i, 18, 0},        {XK_r, 20, 0},
    {XK_minus, 21, 0}, {XK_y, 22, 0},    {XK_o, 23, 0},      {XK_8, 8, 0},         {XK_2, 9, 0},
    {XK_6, 10, 0},   {XK_q, 11, 0},      {XK_e, 12, 0},      {XK_0, 13, 0},        {XK_t, 14, 0},
    {XK_u, 15, 0},   {XK_x, 3, 0},       {XK_v, 4, 0},       {XK_slash, 5, 0},     {XK_n, 6, 0},
    {XK_comma, 7, 0}, {XK_Next, -1, 220}, {XK_Prior, -1, 212}, {XK_Home, -1, 193}, {XK_End, -1, 201},
    {XK_KP_Next, -1, 220}, {XK_KP_Prior, -1, 212}, {XK_KP_Home, -1, 193}, {XK_KP_End, -1, 201},
    {XK_KP_5, 58, 0}, {XK_KP_4, 62, 0},  {XK_KP_7, 63, 0},   {XK_KP_9, 16, 0},     {XK_KP_8, 8, 0},
    {XK_KP_2, 9, 0}, {XK_KP_6, 10, 0},   {XK_KP_1, 27, 0},   {XK_KP_3, 25, 0},     {XK_KP_0, 13, 0},
    {0, 0, 0},
};

namespace {

// Keys that always produce a QL character of their own, whatever the mode: the editing keys
// as plain characters, F6 to F10 as characters that carry the ALT state.
bool special_key(KeySym ks)
{
    int c = 0;
    switch (ks) {
    case XK_BackSpace: c = 194; break;
    case XK_Home: case XK_KP_Home: c = 193; break;
    case XK_Prior: case XK_KP_Prior: c = 212; break;
    case XK_Next: case XK_KP_Next: c = 220; break;
    case XK_End: case XK_KP_End: c = 201; break;
    case XK_Delete: c = 202; break;
    // The state of ALT goes into the entry itself: F6 queues 234 alone, or 234 * 256 + 255 = 60159
    // with ALT held.
    case XK_F6: queueChar(ipc.alt, 234); return true;
    case XK_F7: queueChar(ipc.alt, 238); return true;
    case XK_F8: queueChar(ipc.alt, 242); return true;
    case XK_F9: queueChar(ipc.alt, 246); return true;
    case XK_F10: queueChar(ipc.alt, 250); return true;
    default: return false;
    }
    queueKey(0, 0, c);
    ipc.key_down = 1;
    return true;
}

int lookup(const kstable* t, KeySym ks, int* qchar)
{
    for (; t->keysym; ++t)
        if (t->keysym == ks) {
            *qchar = t->qchar;
            return t->code;
        }
    // Not found is -2 because -1 is a valid table code, meaning a character without a matrix
    // position.
    return -2;
}

// ASCII letters only; accented Latin-1 letters don't count.
bool is_letter(KeySym ks) { return ks < 256 && ((ks >= 'a' && ks <= 'z') || (ks >= 'A' && ks <= 'Z')); }

void queue_char_entry(int c)
{
    queueKey(0, 0, c & 0xFF);
    ipc.key_down = 1;
}

void warn_inaccessible(KeySym ks, const char* name)
{
    // XStringToKeysym gives 0 for a name it doesn't know, so there is no key to check.
    if (!ks) return;
    KeyCode kc = XKeysymToKeycode(host_window.display, ks);
    if (XkbKeycodeToKeysym(host_window.display, kc, 0, 0) != ks) {
        std::printf("Warning: %s is configured to a Keysym not accessible\n", name);
        std::printf("\t without modifiers, this may cause problems\n");
    }
}

}  // namespace

int keycode(KeySym ks, int* di, int* qchar)
{
    *qchar = 0;
    *di = 1;
    int c = lookup(keysymtable1, ks, qchar);
    if (c != -2) return c;
    *di = 0;
    // A result of -1 has two meanings: the keysym is in neither table, or it has only a character.
    // Callers tell them apart by qchar, which stays 0 in the first case.
    c = lookup(keysymtable2, ks, qchar);
    return c == -2 ? -1 : c;
}

int keycode_from_Xkeycode(int xkeycode, int* qchar)
{
    *qchar = 0;
    // Column i is shift level i % 2 of group i / 2, so columns 0 to 3 are (0,0), (0,1), (1,0) and
    // (1,1).
    for (int i = 0; i < maps_per_code; ++i)
        ktable[static_cast<size_t>(i)] = XkbKeycodeToKeysym(host_window.display, static_cast<KeyCode>(xkeycode), i / 2, i % 2);
    // Table order decides when several keysyms of one key match: an entry of keysymtable1 wins
    // over any of keysymtable2. The code returned may still be -1 with qchar set.
    for (const kstable* tab : {keysymtable1, keysymtable2})
        for (const kstable* t = tab; t->keysym; ++t)
            for (int i = 0; i < maps_per_code; ++i)
                if (ktable[static_cast<size_t>(i)] == t->keysym) {
                    *qchar = t->qchar;
                    return t->code;
                }
    return -1;
}

void queueChar(int alt, int c)
{
    // With ALT the character moves to the high byte and 255 fills the low byte, so this value must
    // not be cut to eight bits as queue_char_entry does.
    queueKey(0, 0, alt ? c * 256 + 255 : c);
    ipc.key_down = 1;
}

int Xsim(int value)
{
    // A negative value only asks for the current mode.
    if (value >= 0) {
        host_window.char_mode = value;
        x_reset_state();
    }
    return host_window.char_mode;
}

void init_keymap()
{
    host_window.char_mode = settings.xkey_on;
    host_window.mode_keysym = static_cast<int>(XStringToKeysym(settings.xkey_switch.c_str()));
    host_window.alt_keysym = static_cast<int>(XStringToKeysym(settings.xkey_alt.c_str()));
    warn_inaccessible(static_cast<KeySym>(host_window.mode_keysym), "XKEY_SWITCH");
    warn_inaccessible(static_cast<KeySym>(host_window.alt_keysym), "XKEY_ALT");
    refresh_keymap();
}

void refresh_keymap()
{
    host_window.alt_mask = 0;
    XModifierKeymap* map = XGetModifierMapping(host_window.display);
    if (map) {
        for (int row = 0; row < 8; ++row)
            for (int k = 0; k < map->max_keypermod; ++k) {
                KeyCode kc = map->modifiermap[row * map->max_keypermod + k];
                if (!kc) continue;
                KeySym ks = XkbKeycodeToKeysym(host_window.display, kc, 0, 0);
                // The rows follow the order of X's modifier bits (Shift, Lock, Control, Mod1 to
                // Mod5), so row 3, Mod1, gives mask 8. If Alt is in several rows the last one
                // counts; if in none, the mask stays 0.
                if (ks == XK_Alt_L || ks == XK_Alt_R) host_window.alt_mask = 1 << row;
            }
        XFreeModifiermap(map);
    }
    int min_kc = 0, max_kc = 0;
    XDisplayKeycodes(host_window.display, &min_kc, &max_kc);
    // The keysyms are not kept; the call is made for maps_per_code, which ktable must match
    // because keycode_from_Xkeycode indexes it without a check.
    KeySym* syms = XGetKeyboardMapping(host_window.display, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &maps_per_code);
    if (syms) XFree(syms);
    if (maps_per_code < 1) maps_per_code = 1;
    ktable.assign(static_cast<size_t>(maps_per_code), 0);
}

bool key_repeats(unsigned keycode, int press)
{
    const size_t k = keycode & 0xFF;
    if (!press) {
        held[k] = false;
        return false;
    }
    if (held[k]) return true;
    held[k] = true;
    return false;
}

void release_all_keys()
{
    // Releases that go to another window are not seen here. Without this reset, the next press of
    // such a key would pass for auto-repeat and be swallowed.
    held.reset();
    for (int& row : ipc.keyrow) row = 0;
    ipc.shift = ipc.control = ipc.alt = 0;
    caps_down = 0;
    ipc.key_down = 0;
}

void xql_key(XKeyEvent* event, int press)
{
    char buf[10];
    KeySym keysym = 0;
    // buf is not zero-terminated; count alone gives the length of the text. The call also advances
    // the compose sequence, so it comes before any early return.
    int count = XLookupString(event, buf, sizeof buf, &keysym, &compose);
    if (!press) ipc.key_down = 0;

    if (press) {
        sched_activity();
        if (static_cast<int>(keysym) == host_window.mode_keysym || keysym == 0x1005FF10) {
            host_window.char_mode = !host_window.char_mode;
            x_reset_state();
            return;
        }
        // A letter that yields no text is dropped before it can reach the matrix or the queue.
        if (count == 0 && is_letter(keysym)) return;
    }

    if (keysym == XK_Caps_Lock) {
        caps_down = press;
        // The release goes on as a press and so queues key code 33.
        if (caps_emu && !press) {
            caps_down = 0;
            press = 1;
        }
    } else {
        if (caps_down) caps_emu = 1;
        // Modifiers only set flags, which are added to the entries of later keys; they get no
        // matrix bit or queue entry here.
        switch (keysym) {
        case XK_Alt_L: case XK_Alt_R: ipc.alt = press; return;
        case XK_Control_L: case XK_Control_R: ipc.control = press; return;
        case XK_Multi_key: return;
        case XK_Shift_L: case XK_Shift_R: ipc.shift = press; return;
        default: break;
        }
    }
    if (static_cast<int>(keysym) == host_window.alt_keysym) {
        ipc.alt = press;
        return;
    }

    // In the QL-key mode a modified key is looked up again without the modifiers the QL will
    // add itself, so that Shift-A still names the A key.
    bool found = false;
    KeySym keysym2 = 0;
    if (press && !host_window.char_mode && (ipc.alt || ipc.shift || ipc.control)) {
        unsigned saved = event->state;
        // Tries the subsets of the held modifiers, starting with none, and accepts the first that
        // yields the same text. Alt-a gives "a" without Alt too, so the first trial succeeds and
        // keysym2 names the key. Shift-a gives "A" but "a" without Shift, so nothing is found and
        // the folding below handles it.
        for (int a = 0; a <= ipc.alt && !found; ++a)
            for (int s = 0; s <= ipc.shift && !found; ++s)
                for (int c = 0; c <= ipc.control && !found; ++c) {
                    unsigned st = saved & ~static_cast<unsigned>(host_window.alt_mask | ShiftMask | ControlMask);
                    // s and 4 * c are the values of ShiftMask and ControlMask.
                    st |= static_cast<unsigned>(host_window.alt_mask * a) | static_cast<unsigned>(s) | static_cast<unsigned>(4 * c);
                    if (st == saved) continue;
                    event->state = st;
                    char buf2[10];
                    int n2 = XLookupString(event, buf2, sizeof buf2, &keysym2, &compose);
                    if (n2 == count && std::memcmp(buf, buf2, static_cast<size_t>(count)) == 0) found = true;
                }
        if (!found) event->state = saved;
    }

    // The tables know only small letters; SHIFT still reaches the QL through ipc.shift in the
    // queue entry.
    if (keysym >= 'A' && keysym <= 'Z' && ((event->state & LockMask) || ipc.shift)) keysym = keysym - 'A' + 'a';

    int di = 0, qchar = 0;
    int code = keycode(keysym, &di, &qchar);
    int code2 = -1;
    if (found) {
        int di2 = 0, qchar2 = 0;
        code2 = keycode(keysym2, &di2, &qchar2);
        di = di2;
        qchar = qchar2;
    }

    int k = -1;
    bool marked = false;
    // If the second lookup has no matrix position, the code of the original keysym is used, though
    // di and qchar stay those of the second.
    if (found && code2 >= 0) {
        k = code2;
        marked = true;
    } else {
        if (code < 0 && count == 0) {
            if (qchar) {
                if (press) queue_char_entry(qchar);
                return;
            }
            // With neither a table entry nor text, the physical key is tried under its other shift
            // levels and groups.
            code = keycode_from_Xkeycode(static_cast<int>(event->keycode), &qchar);
        }
        if (code >= 0) k = code;
    }

    if (k < 0) {
        // di == 1 lets a special key override its own text: the keypad plus sends 43 from the
        // table, and the pound sign sends 96 without passing through iso2ql.
        if (qchar && (count == 0 || di == 1)) {
            if (press) queue_char_entry(qchar);
            return;
        }
        if (!press) return;
        // Must come before the text test: Backspace yields a control character as text, which
        // would otherwise be queued in place of 194.
        if (special_key(keysym)) return;
        if (count > 0) queueChar(ipc.alt, iso2ql(static_cast<uint8_t>(buf[0])));
        return;
    }

    // The matrix: key code k is bit k mod 8 of row 7 - k / 8.
    int& row = ipc.keyrow[7 - k / 8];
    if (!press) {
        row &= ~(1 << (k % 8));
        return;
    }
    // For A, code 28, this is bit 4 of row 7 - 3 = 4. The bit is set even when a character is
    // queued below, so KEYROW sees the key in both modes.
    row |= 1 << (k % 8);
    if (special_key(keysym)) return;
    if (!marked && di == 0) {
        if (count == 0 && qchar) {
            queue_char_entry(qchar);
            return;
        }
        // In the QL-key mode a shifted non-letter also goes as text, because the host layout may
        // put the symbol on another key. A shifted letter goes on as a key code.
        if (count > 0 && (host_window.char_mode || (ipc.shift && !is_letter(keysym)))) {
            queueChar(ipc.alt, iso2ql(static_cast<uint8_t>(buf[0])));
            return;
        }
    }
    // ALT is 1, CTRL 2 and SHIFT 4, so Shift-A queues modifiers 4 with code 28.
    queueKey(ipc.control * 2 + ipc.alt + ipc.shift * 4, k, 0);
    ipc.key_down = 1;
}
