// The event filter: decides for every event row whether it is published and completes it
// (category, request and relationship words, published resource names, resource type, common
// states, reasons, severity and message) before the scheduler routes it.
// Threads: publisher thread only, under the publish lock (cv_tempStr is shared unlocked).
#pragma once

#include <string>

#include "event/publisher/pub_data.h"

class PubFilter {
 public:
  typedef PubData::DVS_Table_Row DVS_Table_Row;

  // 0: publish the completed row; 1: drop it (a trace line says why).
  int checkEventAttributes(DVS_Table_Row* dvsRow);
  // Engine name "name/kind/class[/node]" to "class:name[:node]", appended to pNewResourceName,
  // the kind to pTypeStr; 0 translated, 1 not.
  static int translateResourceName(const char* pResourceName, std::string& pNewResourceName, std::string& pTypeStr);
  static void createCommonAttributes(DVS_Table_Row* dvsRow);
  static void createAttributeCommonControl(DVS_Table_Row* dvsRow, int old, qel_state_status* out);
  static void createAttributeCommonDesired(DVS_Table_Row* dvsRow, int old, qel_state_status* out);
  static void createAttributeCommonObservedOperational(DVS_Table_Row* dvsRow, int old, qel_state_status* observed,
                                                       qel_state_status* operational, qel_state_status* compound);
  static void createAttributeEventReason(DVS_Table_Row* dvsRow);

  static int checkStatusChanged(int reason, int a, int b, int c, int d, int e);
  static int checkStartedFinished(int reason, int a, int b, int c, int d, int e);
  static int checkProblem(int reason, int a, int b, int c, int d, int e);
  static int checkWarning(int reason, int a, int b, int c, int d, int e);
  static int checkOk(int reason, int a, int b, int c, int d, int e);
  static int checkConfigChanged(int reason, int a, int b, int c, int d, int e);
  static int checkDefaults(int reason, int best, int b, int c, int d, int e);

  static char cv_tempStr[1024];
};
