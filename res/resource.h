// Resource ids of the main program: dialog templates, their controls, images,
// icons, carried files and interface texts. Shared by the program's code and
// its .rc files, so it holds only #define lines (windres reads it too).
//
// Several panes reuse the same control numbers for different controls; each
// name below carries its pane's prefix. Images that come in DPI variants are
// given by their first id: the variant adds the image offset (0, 2, 4, 6),
// half of it (0..3), or the DPI class (0..4), as each pane's code says.
#pragma once

#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif

// ---- Dialog templates ----
#define IDD_ABOUT                 40
#define IDD_HOST                  83
#define IDD_MESSAGE_BOX           151
#define IDD_WIFI_PASSWORD         153
#define IDD_MEETING_DRIVER_BOX    156
#define IDD_MAIN                  830
#define IDD_DEVICE_LIST           834
#define IDD_TOOLBAR               836
#define IDD_SHARE_STATUS          838
#define IDD_DEVICE_LIST_ITEM      840
#define IDD_PASSWORD              842
#define IDD_SETTINGS              843
#define IDD_CONNECT_PANE          844
#define IDD_VERSION_NOTICE        847

// Window class of the main dialog (template 830 names it).
#define MAIN_APP_WND_CLASS_TEXT   "WndClassMainAppQuorvexQ8"

// ---- Main dialog (830) ----
#define IDC_MAIN_MINIMIZE         1008
#define IDC_MAIN_EXIT             1010
#define IDC_MAIN_HOST_NAME        1040
#define IDC_MAIN_ADDRESS          1041
#define IDC_MAIN_PANEL_TITLE      1049
#define IDC_MAIN_NOTICE_MAX       1050
#define IDC_MAIN_LOGO             1051
#define IDC_MAIN_NOTICE_RECEIVER  1052

// Tray menu commands (the menu is built at run time).
#define IDM_TRAY_ABOUT            452
#define IDM_TRAY_EXIT             453

// ---- Device list (834) ----
#define IDC_LIST_CANCEL           1026
#define IDC_LIST_ANIMATION        1031
#define IDC_LIST_SCROLLBAR        2300  // created by the pane

// ---- Device list entry (840) ----
#define IDC_ITEM_CONNECT          1006
#define IDC_ITEM_LOCK             1007
#define IDC_ITEM_SPARE            1008
#define IDC_ITEM_NAME             1009
#define IDC_ITEM_ADDRESS          1010
#define IDC_ITEM_REQUEST          1011

// ---- Connect pane (844) ----
#define IDC_SEARCH_CONNECT        1011
#define IDC_SEARCH_START          1012
#define IDC_SEARCH_CLEAR          1013
#define IDC_SEARCH_ADDRESS        1042
#define IDC_SEARCH_UNUSED         1053

// ---- Receiver password dialog (842) ----
#define IDC_PWD_HIDDEN            1016
#define IDC_PWD_SHOW              1017
#define IDC_PWD_CAPTION           1018
#define IDC_PWD_MESSAGE           1019
#define IDC_PWD_PLAIN             1021
#define IDC_PWD_DEVICE_CAPTION    1062
#define IDC_PWD_DEVICE_NAME       1063

// ---- Share status pane (838) ----
#define IDC_STATUS_SHARE          1007
#define IDC_STATUS_UNUSED         1037
#define IDC_STATUS_NOTICE         1071

// ---- Settings pane (843) ----
#define IDC_SET_EXTENDED_SCREEN   1022
#define IDC_SET_KEEP_ASPECT       1023
#define IDC_SET_HDMI_INPUT        1024
#define IDC_SET_REMOTE_LOCK       1025
#define IDC_SET_PEER_SCOPE_LOCK   1026
#define IDC_SET_SPARE_CHECK       1027
#define IDC_SET_CURSOR_MODE       1028
#define IDC_SET_HIDDEN_CHECK      1029
#define IDC_SET_VIDEO_HDMI        1030
#define IDC_SET_VIDEO_USBC        1031
#define IDC_SET_VOLUME_MIN        1043
#define IDC_SET_VOLUME_TRACKBAR   1044
#define IDC_SET_VOLUME_MAX        1045
#define IDC_SET_VOLUME_TEXT       1050
#define IDC_SET_STREAM_CAPTION    1064
#define IDC_SET_STREAM_MODE       1065
#define IDC_SET_SCREEN_MODE       1066
#define IDC_SET_VIDEO_CAPTION     1067
#define IDC_SET_INSTALL_DRIVERS   1070
#define IDC_SET_USB_CAPTION       1071
#define IDC_SET_USB_TYPE          1072
#define IDC_SET_VOLUME_SLIDER     7516  // created by the pane over 1044
#define IDC_SLIDER_THUMB          100   // the slider's own child

// ---- Share toolbar (836) ----
#define IDC_TB_UNUSED             1000
#define IDC_TB_DEVICE_LIST        1001
#define IDC_TB_SETTINGS           1002
#define IDC_TB_UNUSED_5           1005
#define IDC_TB_UNUSED_6           1006
#define IDC_TB_SPLIT              1007
#define IDC_TB_PAUSE              1008
#define IDC_TB_PEER_SCOPE         1038
#define IDC_TB_SHARE_SOURCE       1039
#define IDC_TB_CAMERA             1067
#define IDC_TB_MIC                1068

// ---- Message boxes (151, 156) ----
#define IDC_MSG_TEXT              1054
#define IDC_MSG_NOTE              1055
#define IDC_MSG_STARTUP           1069
#define IDC_MSG_IMAGE             1076  // 151 only

// ---- Version notice (847) ----
#define IDC_NOTICE_TEXT           1058  // rich edit
#define IDC_NOTICE_PC_ICON        1059
#define IDC_NOTICE_TX_ICON        1060

// ---- About pane (40) ----
#define IDC_ABOUT_BASE_VERSION    1015
#define IDC_ABOUT_NOTICE          1016
#define IDC_ABOUT_TX_VERSION      1017
#define IDC_ABOUT_PROGRAM_VERSION 1028
#define IDC_ABOUT_PROGRAM_NOTE    1029
#define IDC_ABOUT_TX_NOTE         1030
#define IDC_ABOUT_ICON            1057

// ---- Wi-Fi password prompt (153) ----
#define IDC_WIFI_KEY_HIDDEN       1016
#define IDC_WIFI_SHOW             1017
#define IDC_WIFI_KEY_CAPTION      1018
#define IDC_WIFI_NOTE             1019
#define IDC_WIFI_SSID_CAPTION     1020
#define IDC_WIFI_KEY_PLAIN        1021
#define IDC_WIFI_SSID             1023
#define IDC_WIFI_EXPLAIN          1060

// ---- PNG images (resource type "PNG") ----
// Main window backgrounds: panel open / closed by link state.
#define IDB_BG_OPEN               150
#define IDB_BG_CLOSED             151
#define IDB_BG_OPEN_CONNECTED     152
#define IDB_BG_CLOSED_CONNECTED   153
#define IDB_BG_OPEN_CONNECTED_ALT 154
#define IDB_BG_CLOSED_CONNECTED_ALT 155
#define IDB_BG_OPEN_STREAMING     156
#define IDB_BG_CLOSED_STREAMING   821
// Title bar buttons: + DPI class / 2 (0..2).
#define IDB_MINIMIZE              8209
#define IDB_MINIMIZE_HOVER        8213
#define IDB_EXIT                  8217
#define IDB_EXIT_HOVER            8221
// Logo: 8808 before the DPI layout, then 8809 + DPI class (0..4).
#define IDB_LOGO_START            8808
#define IDB_LOGO                  8809
#define IDB_LABEL_BACKGROUND      8909
#define IDB_NOTICE_BACKGROUND     8910
// Toolbar: + image offset (0, 2, 4, 6).
#define IDB_TB_DEVICE_LIST        6004
#define IDB_TB_DEVICE_LIST_HOVER  6005
#define IDB_TB_SETTINGS           6020
#define IDB_TB_SETTINGS_HOVER     6021
#define IDB_TB_PEER_SCOPE         157
#define IDB_TB_PEER_SCOPE_HOVER   158
#define IDB_TB_SHARE_SOURCE       194
#define IDB_TB_SHARE_SOURCE_HOVER 195
// Toolbar: + image offset / 2 (0..3).
#define IDB_TB_FULL_SCREEN        9901  // split flag clear
#define IDB_TB_SPLIT_SCREEN       9911  // split flag set
#define IDB_TB_PAUSE              9921  // running
#define IDB_TB_RESUME             9931  // paused
#define IDB_TB_CAMERA_OFF         9831
#define IDB_TB_CAMERA_ON          9841
#define IDB_TB_CAMERA_BUSY        9851
#define IDB_TB_MIC_OFF            9861
#define IDB_TB_MIC_ON             9871
#define IDB_TB_MIC_BUSY           9881
// Share-source menu bitmaps.
#define IDB_MENU_DESKTOP          167
#define IDB_MENU_WINDOW           202
// Device list: searching animation, 12 frames.
#define IDB_SEARCH_FRAME          7000
#define IDB_SEARCH_FRAME_COUNT    12
// Device list entry.
#define IDB_ITEM_CONNECT          8503
#define IDB_ITEM_DISCONNECT       8505
#define IDB_ITEM_LOCK             8510  // + image offset / 2
#define IDB_ITEM_REQUEST          9815  // + image offset / 2
// Connect pane: + image offset (0, 2, 4, 6).
#define IDB_SEARCH_CONNECT        6040
#define IDB_SEARCH_CONNECT_HOVER  6041
#define IDB_SEARCH_START          6060
#define IDB_SEARCH_START_HOVER    6061
#define IDB_SEARCH_CLEAR          6080
#define IDB_SEARCH_CLEAR_HOVER    6081
// Share status button faces.
#define IDB_SHARE_UNCONNECTED     8705
#define IDB_SHARE_READY           8706
#define IDB_SHARE_READY_ALT       8707
#define IDB_SHARE_SHARING         8708
// Settings pane.
#define IDB_CHECK_OFF             8508
#define IDB_CHECK_OFF_DIM         8509
#define IDB_CHECK_ON              9708
#define IDB_CHECK_ON_DIM          9709
#define IDB_SLIDER_CHANNEL        9510
#define IDB_SLIDER_FILLED         9511
#define IDB_SLIDER_THUMB          9512
#define IDB_SLIDER_THUMB_HOVER    9513
#define IDB_VOLUME_MIN            9600  // + image offset / 2
#define IDB_VOLUME_MAX            9620  // + image offset / 2
// Version notice: PC icon by DPI percent (<=100, <=125, <=175, >175).
#define IDB_NOTICE_ICON           9710
// USB hub box picture: + DPI class (0..4).
#define IDB_USB_HUB_PICTURE       215

// ---- Icons ----
#define IDI_PROGRAM               828
#define IDI_TRAY_STREAMING        11150  // 11150..11153, animation frames
#define IDI_TRAY_UNLINKED         11163
#define IDI_TRAY_LINKED           11164

// ---- Carried files (RCDATA; ids may equal PNG ids) ----
#define IDR_DISPLAY_DRIVER_SETUP  152
#define IDR_MEETING_DRIVER_MSI    155

// ---- Version ----
#define QUORVEX_VERSION_MAJOR     3
#define QUORVEX_VERSION_MINOR     3
#define QUORVEX_VERSION_PATCH     2
#define QUORVEX_VERSION_BUILD     241
#define QUORVEX_VERSION_TEXT      "3.3.2.241"

// ---- Interface texts (string tables, ids 100..201) ----
#define IDS_PRODUCT_NAME          100
#define IDS_ABOUT                 101
#define IDS_EXIT                  102
#define IDS_EXTENDED_SCREEN       103
#define IDS_KEEP_ASPECT_RATIO     104
#define IDS_HDMI_INPUT            105
#define IDS_REMOTE_CONTROL_LOCK   106
#define IDS_PEER_SCOPE_LOCK       107
#define IDS_SPARE_CHECK           108
#define IDS_ENTER_PASSWORD        109
#define IDS_SHOW_PASSWORD         110
#define IDS_OK                    111
#define IDS_PASSWORD              112
#define IDS_WRONG_PASSWORD        113
#define IDS_ADDRESS_CUE           114
#define IDS_CONNECT               115
#define IDS_CANNOT_CONNECT        116
#define IDS_DISCONNECT            117
#define IDS_MINIMIZE_TIP          118
#define IDS_EXIT_TIP              119
#define IDS_BLANK_120             120
#define IDS_BLANK_121             121
#define IDS_BLANK_122             122
#define IDS_BLANK_123             123
#define IDS_TB_UNUSED_TIP         124
#define IDS_DEVICE_LIST           125
#define IDS_SETTINGS_TIP          126
#define IDS_CANCEL                127
#define IDS_NATIVE                128
#define IDS_LOW_LATENCY           129
#define IDS_LOWEST_LATENCY        130
#define IDS_CONNECTING            131
#define IDS_STARTER_APP_VER       132
#define IDS_ABOUT_NOTICE          133
#define IDS_READY_TO_SHARE        134
#define IDS_SHARING               135
#define IDS_UNCONNECTED           136
#define IDS_APP_MISMATCH          137
#define IDS_APP_MISMATCH_STEP1    138
#define IDS_APP_MISMATCH_STEP2    139
#define IDS_TX_MISMATCH           140
#define IDS_TX_MISMATCH_STEP1     141
#define IDS_HOST_NAME             142
#define IDS_IP_ADDRESS            143
#define IDS_BASE_UNIT_VER         144
#define IDS_NOT_AVAILABLE         145
#define IDS_VOLUME                146
#define IDS_VERSION_MATCH         147
#define IDS_VERSION_MISMATCH      148
#define IDS_TX_VER                149
#define IDS_SETTINGS              150
#define IDS_CONNECTION_FAILS      151
#define IDS_YES                   152
#define IDS_NO                    153
#define IDS_DISPLAY_DRIVER_NEEDED 154
#define IDS_MAX_TRANSMITTERS      155
#define IDS_NOTICE_TITLE          156
#define IDS_NOTICE_BOTH           157
#define IDS_NOTICE_PROGRAM        158
#define IDS_NOTICE_TRANSMITTER    159
#define IDS_MAX_WINDOWS           160
#define IDS_WIFI_SSID             161
#define IDS_CONNECT_NETWORK       162
#define IDS_WIFI_EXPLAIN          163
#define IDS_DEVICE_ID             164
#define IDS_CONNECT_DEVICE        165
#define IDS_CHECK_BASE_NETWORK    166
#define IDS_STREAM_MODE           167
#define IDS_QUALITY_PRIORITY      168
#define IDS_FLUENCY_PRIORITY      169
#define IDS_CONFIRM_EXIT          170
#define IDS_CONFIRM               171
#define IDS_AV_DRIVER_NEEDED      172
#define IDS_FULL_SCREEN_TIP       173
#define IDS_SPLIT_SCREEN_TIP      174
#define IDS_RAISE_HAND            175
#define IDS_RAISE_HAND_DONE       176
#define IDS_SHOW_AT_STARTUP       177
#define IDS_AUTO_JOIN_HINT        178
#define IDS_NETWORK_NOT_FOUND     179
#define IDS_INSTALL_DRIVERS       180
#define IDS_USB_DRIVER_NEEDED     181
#define IDS_MEDIA_DISCONNECT_SOON 182
#define IDS_STAY                  183
#define IDS_MODERATOR_ACTIVE      184
#define IDS_IDLE_WAITING          185
#define IDS_LOCAL_DISPLAY         186
#define IDS_PORT_USBC_VIDEO       187
#define IDS_PORT_HDMI             188
#define IDS_VIDEO_SELECT          189
#define IDS_USB_SELECT            190
#define IDS_PORT_USBB             191
#define IDS_PORT_USBC             192
#define IDS_MAKER_NAME            193
#define IDS_DESKTOP               194
#define IDS_WINDOW_MINIMIZED      195
#define IDS_WINDOW                196
#define IDS_USB_HUB_SWITCH        197
#define IDS_EXTEND_MODE           198
#define IDS_ENCRYPTION_UNAVAILABLE 199
#define IDS_VIEWER_REFUSED        200
#define IDS_VIEWER_NOT_UNPACKED   201
#define IDS_FIRST                 100
#define IDS_LAST                  201
