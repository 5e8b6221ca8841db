// Command identifiers of the main window's menu and toolbar. Any thread.
#pragma once

// The values are not consecutive (none for 32793, 32794 or 32797 to 32800), so no code may step
// from one id to the next by adding one.
enum CommandId : int {
    ID_START = 32787,
    ID_STOP = 32788,
    ID_TAKE_PHOTO = 32789,
    ID_OPEN_FOLDER = 32790,
    ID_TOPMOST = 32791,
    ID_OPTIONS = 32792,
    ID_VISIT_BLOG = 32795,
    ID_FEEDBACK = 32796,
    ID_EXIT = 32801,
    ID_MINIMIZE_TO_TRAY = 32802,
    ID_CHECK_UPDATE = 32803,
    ID_VIEW_HELP = 32804,
    ID_PLAYBACK = 32805,
    ID_HELP = 57670,
};

constexpr int IDC_PREVIEW = 1023;
constexpr int IDC_TOOLBAR = 128;
constexpr int IDC_STATUSBAR = 3;
constexpr int NOTIFY_ICON_ID = 103;
constexpr unsigned SC_RESTORE = 0xF120;
