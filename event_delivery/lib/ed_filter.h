// Event filters: filter lines ("Filter:", "FilterCache:") in the event text form, where each
// value is plain text that must be equal or re:'...' that must match; and pre-filters
// ("PreFilter:") that select events by source name and event number. The lexer and parser here
// read both filters and event texts.
// Threads: lists are filled while the configuration is read and only read afterwards, so the put
// path and the cache controller may decide concurrently.
#pragma once

#include <cstddef>

#include "event_delivery/lib/agent_config.h"
#include "event_delivery/lib/krt_regex.h"
#include "event_delivery/lib/mox_handle.h"

struct ed_filter_entry {
  char* name;        // attribute name; null ends the array
  char* value;       // plain value, or null
  krt_regexp* re;    // compiled expression, or null
  char* re_text;     // expression text, or null
};

constexpr int ED_PREFILTER_MAX = 16;

struct ed_prefilter {
  int event_ids[ED_PREFILTER_MAX + 1];    // ended by -1
  char* sources[ED_PREFILTER_MAX + 1];    // ended by null
};

struct ed_prefilter_record {
  char* source;
  int event_id;
};

enum ed_token_t { TOK_EQUALS = 0, TOK_SEMI = 1, TOK_TEXT = 2, TOK_REGEX = 3, TOK_END = 4 };

struct ed_lexer_state {
  const char* pos;
  size_t remaining;
  char* token;       // the token's text (points at buffer or a larger allocation)
  int error;         // unterminated quoted text or expression
  int is_filter;
  char buffer[512];
  size_t token_cap;
};

constexpr int ED_FILTER_SUBMISSION = 0;
constexpr int ED_FILTER_CACHE = 1;

void initLexerState(ed_lexer_state* st, const char* text, size_t length, int is_filter);
int getNextToken(ed_lexer_state* st);
void cleanupLexerState(ed_lexer_state* st);

ed_filter_entry* parseFilterOrEvent(const char* text, int is_filter, int* error, const AgentInfo* info);
ed_filter_entry* parseFilterOrEventL(const char* text, size_t length, int is_filter, int* error);
void deleteFilterOrEvent(ed_filter_entry* entries);
// A deep copy with the expressions compiled again.
ed_filter_entry* copyFilter(const ed_filter_entry* entries);
// 1 when `filter` matches the parsed event.
int ed_filter_matches(const ed_filter_entry* filter, const ed_filter_entry* event);

int mox_add_filter(AgentInfo* info, const char* text, int list);
int mox_add_prefilter(AgentInfo* info, const char* text);
void ed_prefilter_free(ed_prefilter* pf);
ed_prefilter* ed_prefilter_copy(const ed_prefilter* pf);

int common_filter_event_l(const AgentInfo* info, const char* text, size_t length, int list);
int common_filter_event(const AgentInfo* info, const char* text, int list);
// The handle's configuration decides (null handle: the process-wide one).
int mox_filter_event(const MoxHandle* handle, const char* text, int list);
int common_pre_filter_event(const AgentInfo* info, const ed_prefilter_record* record);
int mox_pre_filter_event(const MoxHandle* handle, const ed_prefilter_record* record);

void ed_list_filters(const SL_List* filters);
void ed_list_prefilters(const SL_List* prefilters);
