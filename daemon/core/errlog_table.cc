// The error-log templates of the daemon: descriptions and detail labels in set 2 of
// "NRV.Tavelun.cat" (defaults here). The row index is the entry number callers pass.
#include "daemon/core/messages.h"

namespace {

// Each entry holds the catalog set, message number and default text of a label, and how its value
// is shown. The digits in an array's name are the index of the row that uses it, here row 2, so a
// row that moves needs its array renamed to keep that match.
const fc_err_detail_t kDetail2[] = {
    {10, 2, 13, "Check if this message is displayed from the log msg. ", FC_DETAIL_DECIMAL},
};
const fc_err_detail_t kDetail3[] = {
    {4, 2, 18, "Node number = ", FC_DETAIL_DECIMAL},
};
const fc_err_detail_t kDetail4[] = {
    {4, 2, 23, "Node number = ", FC_DETAIL_DECIMAL},
};
const fc_err_detail_t kDetail6[] = {
    {4, 2, 32, "Node number of the new master = ", FC_DETAIL_DECIMAL},
};
// Two details: this node's number comes first and the master's second, and values have to follow
// that order. The semicolon between the two in the log is part of the second label.
const fc_err_detail_t kDetail7[] = {
    {4, 2, 37, "My node number = ", FC_DETAIL_DECIMAL},
    {4, 2, 38, "; Master node number = ", FC_DETAIL_DECIMAL},
};
// Same labels and message numbers as kDetail7: both use messages 37 and 38 of the catalog, so a
// wording changed in one has to change in the other.
const fc_err_detail_t kDetail8[] = {
    {4, 2, 37, "My node number = ", FC_DETAIL_DECIMAL},
    {4, 2, 38, "; Master node number = ", FC_DETAIL_DECIMAL},
};
const fc_err_detail_t kDetail11[] = {
    {4, 2, 55, "Error id ", FC_DETAIL_DECIMAL},
};
const fc_err_detail_t kDetail12[] = {
    {4, 2, 59, "GS_JOIN_RETRY_COUNT  ", FC_DETAIL_DECIMAL},
};
// The label itself states the exit reason. Rows 17 to 20 share one description text, so the detail
// is what explains which version conflict ended the daemon.
const fc_err_detail_t kDetail17[] = {
    {80, 2, 75, "Exit reason: Our install version (IVN) is incompatible to the current active version (AVN). ", FC_DETAIL_TEXT},
};
const fc_err_detail_t kDetail18[] = {
    {80, 2, 79, "Exit reason: Our install version (IVN) is lower than the current active version (AVN). ", FC_DETAIL_TEXT},
};
const fc_err_detail_t kDetail19[] = {
    {80, 2, 83, "Exit reason: Our local registry active version (AVN) is higher than our install version (IVN).", FC_DETAIL_TEXT},
};
const fc_err_detail_t kDetail20[] = {
    {80, 2, 87, "Exit reason: Our local registry active version (AVN) is higher than group state value (GAVN).", FC_DETAIL_TEXT},
};
// kDetail21 to kDetail25 carry the same words under five message numbers, 91, 95, 99, 103 and 107.
// A new wording has to be made in all five.
const fc_err_detail_t kDetail21[] = {
    {80, 2, 91, "Publisher configuration file name: ", FC_DETAIL_TEXT},
};
const fc_err_detail_t kDetail22[] = {
    {80, 2, 95, "Publisher configuration file name: ", FC_DETAIL_TEXT},
};
const fc_err_detail_t kDetail23[] = {
    {80, 2, 99, "Publisher configuration file name: ", FC_DETAIL_TEXT},
};
const fc_err_detail_t kDetail24[] = {
    {80, 2, 103, "Publisher configuration file name: ", FC_DETAIL_TEXT},
};
const fc_err_detail_t kDetail25[] = {
    {80, 2, 107, "Publisher configuration file name: ", FC_DETAIL_TEXT},
};
// Names the one publisher that was disabled. Row 26 speaks of all publishers and has no detail, so
// there is no kDetail26.
const fc_err_detail_t kDetail27[] = {
    {80, 2, 114, "Publisher name: ", FC_DETAIL_TEXT},
};

}  // namespace

// The order matters: an inserted or removed row shifts the entry numbers of those after it. Labels
// do not give the index: TAVELUN_2621_400_ER is row 9 and TAVELUN_2621_500_ER is row 21. The
// number before the detail pointer must equal the array's length: 2 for kDetail7 and kDetail8, 1
// for the other arrays, 0 with nullptr. More rows than NUM_TAVELUN_ERRLOG do not compile, but
// fewer do, and leave zeroed rows at the end.
const fc_err_tbl_t fc_errtbl_Tavelun[NUM_TAVELUN_ERRLOG] = {
    {0, "TAVELUN_INFO_0_ST", 2, 1, "NRV.Tavelun daemon has started. ", 0, nullptr},
    {0, "TAVELUN_INFO_1_ST", 2, 5, "NRV.Tavelun daemon is stopped.", 0, nullptr},
    {0, "TAVELUN_INFO_2_ST", 2, 9, "Generic template msg - the messages is just to test FFDC under Linux - this message should be displayed.", 1, kDetail2},
    {0, "TAVELUN_INFO_3_ST", 2, 14, "A new member has joined.", 1, kDetail3},
    {0, "TAVELUN_INFO_4_ST", 2, 19, "A  member has left.", 1, kDetail4},
    {0, "TAVELUN_INFO_5_ST", 2, 24, "Master has left, this node is now the master.", 0, nullptr},
    {0, "TAVELUN_INFO_6_ST", 2, 28, "Master has left, a new master has taken over.", 1, kDetail6},
    {0, "TAVELUN_INFO_7_ST", 2, 33, "This node has joined the NRV.Tavelun group.", 2, kDetail7},
    {0, "TAVELUN_INFO_8_ST", 2, 33, "This node has joined the NRV.Tavelun group.", 2, kDetail8},
    {0, "TAVELUN_2621_400_ER", 2, 45, "Resource manager asynchronous error.", 0, nullptr},
    {0, "TAVELUN_2621_401_ER", 2, 49, "NRV.Tavelun daemon exiting - cluster is running in IW mode.", 0, nullptr},
    {0, "TAVELUN_2621_402_ER", 2, 52, "NRV.Tavelun daemon stopped by SRC command or exiting due to an error condition .", 1, kDetail11},
    {0, "TAVELUN_2621_403_ER", 2, 56, "Internal error - GS_JOIN_RETRY_COUNT exceeded limit .", 1, kDetail12},
    {0, "TAVELUN_2621_404_ER", 2, 60, "Internal error - Group Services(GS) has died abruptly.", 0, nullptr},
    {0, "TAVELUN_2621_405_ER", 2, 63, "NRV.Tavelun group has been dissolved .", 0, nullptr},
    {0, "TAVELUN_2621_406_ER", 2, 66, "Received an EXPEL-PROTOCOL, stopping NRV.Tavelun daemon .", 0, nullptr},
    {0, "TAVELUN_2621_407_ER", 2, 69, "Received an RC_NOGO return code from ZOLM, There may be a configuration error.", 0, nullptr},
    {0, "TAVELUN_2621_408_ER", 2, 72, "NRV.Tavelun daemon is exiting. ", 1, kDetail17},
    {0, "TAVELUN_2621_409_ER", 2, 76, "NRV.Tavelun daemon is exiting. ", 1, kDetail18},
    {0, "TAVELUN_2621_410_ER", 2, 80, "NRV.Tavelun daemon is exiting. ", 1, kDetail19},
    {0, "TAVELUN_2621_411_ER", 2, 84, "NRV.Tavelun daemon is exiting. ", 1, kDetail20},
    {0, "TAVELUN_2621_500_ER", 2, 88, "NRV.Tavelun publisher configuration file syntax error.", 1, kDetail21},
    {0, "TAVELUN_2621_501_ER", 2, 92, "NRV.Tavelun publisher configuration file not found.", 1, kDetail22},
    {0, "TAVELUN_2621_502_ER", 2, 96, "NRV.Tavelun publisher shared library load error.", 1, kDetail23},
    {0, "TAVELUN_2621_503_ER", 2, 100, "NRV.Tavelun publisher MOX KRT configuration problem.", 1, kDetail24},
    {0, "TAVELUN_2621_504_ER", 2, 104, "NRV.Tavelun publisher MOX KRT configuration file not found.", 1, kDetail25},
    {0, "TAVELUN_2621_505_ER", 2, 108, "NRV.Tavelun publisher configuration causes problems and all publishers will be disabled when the NRV.Tavelun restarts. Fix the problem with the publisher configuration files and enable the publishers by using the 'velmarctrl -e <publisher>' command.", 0, nullptr},
    {0, "TAVELUN_2621_506_ER", 2, 111, "One NRV.Tavelun publisher caused problems and is now disabled. Fix the problem with the publisher configuration files and enable this publisher by using the 'velmarctrl -e <publisher>' command.", 1, kDetail27},
};
