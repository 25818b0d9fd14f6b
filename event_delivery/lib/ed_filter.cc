/*
 * Parses filters and events into the same kind of entry array and decides whether an event
 * matches. The lexer feeds parseFilterOrEventL, which builds name and value pairs ending at a null
 * name; entry 0 holds the class. mox_add_filter and mox_add_prefilter store parsed filters in the
 * AgentInfo lists, and the common_ functions later walk those lists. A single match settles the
 * walk, and the record's mode flag then decides whether the answer is inverted. Text is converted
 * to UTF-8 before parsing on both sides, unless the configuration turns that off, so that filter
 * and event compare alike.
 */
#include "event_delivery/lib/ed_filter.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/tis_codeset.h"

namespace {

constexpr const char* kModule = "ed_agent_filter";

// ---- lexer helpers --------------------------------------------------------------------------

void set_token(ed_lexer_state* st, const char* from, size_t n) {
  if (n + 1 > st->token_cap) {
    // The token starts out in the inline buffer, and just a grown one is on the heap and may be
    // freed. The old text is not carried over, so `from` must not point into the token itself.
    if (st->token != st->buffer) free(st->token);
    st->token = static_cast<char*>(ed_xmalloc(n + 1));
    st->token_cap = n + 1;
  }
  memcpy(st->token, from, n);
  st->token[n] = '\0';
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The text of a completed quoted token: between the quotes, doubled quotes made single.
void set_unquoted(ed_lexer_state* st, const char* open, const char* close) {
  std::string text;
  // For 'it''s' the first of the two inner quotes is copied and the second skipped, giving it's.
  for (const char* p = open + 1; p < close; ++p) {
    text += *p;
    if (*p == '\'' && p + 1 < close && p[1] == '\'') ++p;
  }
  set_token(st, text.data(), text.size());
}

}  // namespace

// The text is not copied and must outlive the lexer. Since token may point into the structure's
// own buffer, the structure must not be copied by value while in use.
void initLexerState(ed_lexer_state* st, const char* text, size_t length, int is_filter) {
  st->pos = text ? text : "";
  st->remaining = text ? length : 0;
  st->token = st->buffer;
  st->token_cap = sizeof st->buffer;
  st->buffer[0] = '\0';
  st->error = 0;
  st->is_filter = is_filter;
}

void cleanupLexerState(ed_lexer_state* st) {
  if (st->token != st->buffer) free(st->token);
  // Pointing back at the inline buffer makes a second cleanup harmless.
  st->token = st->buffer;
  st->token_cap = sizeof st->buffer;
}

// Returns the kind of the next token and leaves its text in st->token until the following call.
// The error flag is cleared on each call, so callers must test it after every token.
int getNextToken(ed_lexer_state* st) {
  // Reading past the end yields NUL, so lookahead needs no bounds checks. A NUL inside the text
  // ends the input in the same way, and repeated calls there keep returning TOK_END.
  auto at = [&](size_t i) -> char { return i < st->remaining ? st->pos[i] : '\0'; };
  auto take = [&](size_t n) {
    st->pos += n;
    st->remaining -= n;
  };
  st->error = 0;
  size_t i = 0;
  while (at(i) != '\0' && blank(at(i))) ++i;
  take(i);
  char c = at(0);
  if (c == '\0') {
    set_token(st, "", 0);
    return TOK_END;
  }
  if (c == ';' || c == '=') {
    set_token(st, st->pos, 1);
    take(1);
    return c == ';' ? TOK_SEMI : TOK_EQUALS;
  }
  const char* start = st->pos;
  // A word runs to ; = or the end; trailing blanks are not part of it.
  auto word = [&]() {
    // `end` remembers the last non-blank, while `j` runs on to the delimiter. For "a b ;" the
    // token is "a b", and the trailing blank is consumed with it.
    size_t j = 1, end = 1;
    for (; at(j) != '\0' && at(j) != ';' && at(j) != '='; ++j) {
      if (!blank(at(j))) end = j + 1;
    }
    set_token(st, start, end);
    take(j);
    return TOK_TEXT;
  };
  if (c == '\'') {
    for (size_t j = 1;; ++j) {
      char d = at(j);
      if (d == '\0') {  // unterminated: the text before the opening quote (none)
        st->error = 1;
        set_token(st, start, 0);
        take(j);
        return TOK_TEXT;
      }
      if (d != '\'') continue;
      // A doubled quote stands for a quote within the text and does not close the token.
      if (at(j + 1) == '\'') {
        ++j;
        continue;
      }
      set_unquoted(st, start, start + j);
      take(j + 1);
      return TOK_TEXT;
    }
  }
  // An expression is written re:'...'. In a filter it gives TOK_REGEX with the bare expression; in
  // an event the same characters are ordinary text and keep their prefix and quotes.
  if (c == 'r' && at(1) == 'e' && at(2) == ':' && at(3) == '\'') {
    size_t last_backslash = 0;
    for (size_t j = 4;; ++j) {
      char d = at(j);
      if (d == '\0') {
        st->error = 1;
        // An unterminated expression keeps the text before its last backslash, or just "re:" if it
        // had none.
        set_token(st, start, last_backslash ? last_backslash : 3);
        take(j);
        return TOK_TEXT;
      }
      if (d == '\\') {
        last_backslash = j;
        // A backslash protects the next character, so \' does not close the expression. At the end
        // of the input there is nothing to skip, and the next round must see the NUL.
        if (at(j + 1) == '\0') continue;
        ++j;
        continue;
      }
      if (d != '\'') continue;
      if (st->is_filter) {
        set_token(st, start + 4, j - 4);
        take(j + 1);
        return TOK_REGEX;
      }
      set_token(st, start, j + 1);
      take(j + 1);
      return TOK_TEXT;
    }
  }
  return word();
}

// ---- parser -------------------------------------------------------------------------------

namespace {

// A growing entry array. The entry at items[count] has a null name at all times, so the array can
// be walked without its count.
struct EntryArray {
  ed_filter_entry* items;
  int count;
  int cap;
};

void push_entry(EntryArray* a, const char* name, const char* value, const char* re_text, int* invalid) {
  // Grows while there is still room for the terminator: with cap 4, the fourth entry doubles it to
  // 8.
  if (a->count + 1 >= a->cap) {
    a->cap *= 2;
    void* grown = realloc(a->items, sizeof(ed_filter_entry) * a->cap);
    if (grown == nullptr) fatal_memory_error();
    a->items = static_cast<ed_filter_entry*>(grown);
  }
  ed_filter_entry& e = a->items[a->count];
  e = {ed_xstrdup(name), nullptr, nullptr, nullptr};
  if (re_text != nullptr) {
    e.re = krt_regcomp(re_text);
    if (e.re != nullptr) {
      e.re_text = ed_xstrdup(re_text);
    } else {
      *invalid = 1;
      e.value = ed_xstrdup(re_text);
    }
  } else {
    e.value = ed_xstrdup(value);
  }
  ++a->count;
  // Memory added by realloc is not zeroed, so the terminator has to be written after each entry.
  a->items[a->count].name = nullptr;
}

// What the parser waits for next. After the class value the states cycle through semicolon, name,
// equals sign and value.
enum Expect { EXPECT_VALUE, EXPECT_SEMI, EXPECT_NAME, EXPECT_EQUALS };

}  // namespace

// A filter such as "Class=Foo;sev=HIGH" and an event such as "Foo;sev=HIGH;END" both give the
// entries Class=Foo and sev=HIGH. The array is returned even when *error is set to 1, and the
// caller must release it with deleteFilterOrEvent in either case.
ed_filter_entry* parseFilterOrEventL(const char* text, size_t length, int is_filter, int* error) {
  EntryArray a{static_cast<ed_filter_entry*>(ed_xcalloc(4, sizeof(ed_filter_entry))), 0, 4};
  int invalid = 0;
  ed_lexer_state st;
  initLexerState(&st, text, length, is_filter);
  // A filter spells out "Class=", which is consumed here. An event begins directly with the class
  // value, so from here on both are parsed alike, starting with a value for the name "Class".
  if (is_filter) {
    int t = getNextToken(&st);
    if (t != TOK_TEXT || st.error || strcmp(st.token, "Class") != 0) invalid = 1;
    if (getNextToken(&st) != TOK_EQUALS) invalid = 1;
  }
  std::string pending = "Class";
  bool have_pending = true;
  Expect expect = EXPECT_VALUE;
  // A token out of place sets invalid but still moves the state on, so the text is read to its
  // end. Event callers here pass a null error and use whatever entries result.
  for (int t = getNextToken(&st); t != TOK_END; t = getNextToken(&st)) {
    // A filter with an unterminated quote or expression is refused as a whole.
    if (st.error && is_filter) invalid = 1;
    switch (expect) {
      case EXPECT_NAME:
        if (t != TOK_TEXT) invalid = 1;
        pending = st.token;
        have_pending = true;
        expect = EXPECT_EQUALS;
        break;
      case EXPECT_EQUALS:
        if (t != TOK_EQUALS) invalid = 1;
        expect = EXPECT_VALUE;
        break;
      case EXPECT_VALUE:
        push_entry(&a, pending.c_str(), st.token, t == TOK_REGEX ? st.token : nullptr, &invalid);
        have_pending = false;
        expect = EXPECT_SEMI;
        break;
      case EXPECT_SEMI:
        if (t != TOK_SEMI) invalid = 1;
        expect = EXPECT_NAME;
        break;
    }
  }
  (void)have_pending;  // a name still pending at the end (an event's "END") adds nothing
  cleanupLexerState(&st);
  if (error != nullptr) *error = invalid;
  return a.items;
}

ed_filter_entry* parseFilterOrEvent(const char* text, int is_filter, int* error, const AgentInfo*) {
  return parseFilterOrEventL(text, text ? strlen(text) : 0, is_filter, error);
}

void deleteFilterOrEvent(ed_filter_entry* entries) {
  if (entries == nullptr) return;
  for (ed_filter_entry* e = entries; e->name != nullptr; ++e) {
    free(e->name);
    free(e->value);
    free(e->re);
    free(e->re_text);
  }
  free(entries);
}

// Each copy owns its own compiled expression, built again from re_text, because
// deleteFilterOrEvent frees it per array.
ed_filter_entry* copyFilter(const ed_filter_entry* entries) {
  int n = 0;
  while (entries[n].name != nullptr) ++n;
  EntryArray a{static_cast<ed_filter_entry*>(ed_xcalloc(4, sizeof(ed_filter_entry))), 0, 4};
  int invalid = 0;
  for (int i = 0; i < n; ++i) push_entry(&a, entries[i].name, entries[i].value, entries[i].re_text, &invalid);
  return a.items;
}

// ---- matching -----------------------------------------------------------------------------

namespace {

// A compiled expression takes precedence; otherwise the values must be equal byte for byte,
// including case.
bool value_matches(const ed_filter_entry& f, const char* value) {
  if (f.re != nullptr) return krt_regexec(f.re, value) == 1;
  return f.value != nullptr && strcmp(f.value, value) == 0;
}

const ed_filter_entry* first_named(const ed_filter_entry* event, const char* name) {
  // Starts after the class entry. When an event repeats a slot, its first occurrence is the one
  // compared.
  for (const ed_filter_entry* e = event + 1; e->name != nullptr; ++e) {
    if (strcmp(e->name, name) == 0) return e;
  }
  return nullptr;
}

}  // namespace

// Every condition of the filter must hold. Class=Foo;sev=HIGH matches an event
// Foo;sev=HIGH;msg=x;END, since extra slots are ignored, but not one without sev.
int ed_filter_matches(const ed_filter_entry* filter, const ed_filter_entry* event) {
  if (event == nullptr || event[0].name == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "mox_filter_walk: no class");
    return 0;
  }
  if (filter == nullptr || filter[0].name == nullptr) return 0;
  if (!value_matches(filter[0], event[0].value ? event[0].value : "")) return 0;
  for (const ed_filter_entry* f = filter + 1; f->name != nullptr; ++f) {
    const ed_filter_entry* e = first_named(event, f->name);
    if (e == nullptr) {
      ED_DIAG(ED_DIAG_TR1, kModule, "mox_filter_walk: no slot %s", f->name);
      return 0;
    }
    if (!value_matches(*f, e->value ? e->value : "")) return 0;
  }
  return 1;
}

// ---- adding filters -----------------------------------------------------------------------

namespace {

tis_cs* gp_filter_cs = nullptr;

// The code set is opened on first use and kept for later filters, with os_cs standing in when it
// cannot be opened.
tis_cs* filter_codeset() {
  if (gp_filter_cs == nullptr) {
    gp_filter_cs = tis_cs_new("OS");
    if (gp_filter_cs == nullptr) gp_filter_cs = &os_cs;
  }
  return gp_filter_cs;
}

// A fresh UTF-8 copy of text from the code set (buffer of three times the length plus one).
char* to_utf8_copy(tis_cs* cs, const char* text, size_t length) {
  size_t size = 3 * length + 1;
  char* out = static_cast<char*>(ed_xmalloc(size));
  int n = tis_to_utf8(cs, text, static_cast<long>(length), out, static_cast<long>(size - 1));
  out[n] = '\0';
  return out;
}

bool no_utf8(const AgentInfo* info) { return agent_match(info, "NO_UTF8_CONVERSION", "YES") == 1; }

}  // namespace

// Returns -1 for null arguments or a filter that does not parse, which is then dropped whole, and
// 0 otherwise.
int mox_add_filter(AgentInfo* info, const char* text, int list) {
  if (info == nullptr || text == nullptr) return -1;
  char* converted = no_utf8(info) ? ed_xstrdup(text) : to_utf8_copy(filter_codeset(), text, strlen(text));
  int invalid = 0;
  ed_filter_entry* f = parseFilterOrEvent(converted, 1, &invalid, info);
  free(converted);
  if (invalid) {
    deleteFilterOrEvent(f);
    return -1;
  }
  // "Class=" without a value parses without error but yields no entry; it is accepted and nothing
  // is added.
  if (f[0].name == nullptr) {
    deleteFilterOrEvent(f);
    return 0;
  }
  // Any list value other than ED_FILTER_CACHE selects the submission filters.
  SL_List* target = list == ED_FILTER_CACHE ? info->cache_filters : info->event_filters;
  if (!SL_InsLast(target, f)) fatal_memory_error();
  return 0;
}

void ed_prefilter_free(ed_prefilter* pf) {
  if (pf == nullptr) return;
  for (int i = 0; i < ED_PREFILTER_MAX && pf->sources[i] != nullptr; ++i) free(pf->sources[i]);
  free(pf);
}

ed_prefilter* ed_prefilter_copy(const ed_prefilter* pf) {
  auto* c = static_cast<ed_prefilter*>(ed_xcalloc(1, sizeof(ed_prefilter)));
  memcpy(c->event_ids, pf->event_ids, sizeof c->event_ids);
  // The loop covers ED_PREFILTER_MAX + 1 slots so that the null ending a full list is copied as
  // well.
  for (int i = 0; i <= ED_PREFILTER_MAX; ++i) c->sources[i] = pf->sources[i] ? ed_xstrdup(pf->sources[i]) : nullptr;
  return c;
}

namespace {

std::string trim_blanks(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

void add_sources(ed_prefilter* pf, const std::string& rest) {
  // Starts behind the names already present, so several Source segments in one prefilter add up.
  int n = 0;
  while (n < ED_PREFILTER_MAX && pf->sources[n] != nullptr) ++n;
  size_t start = 0;
  // The comparison includes the position at the end, so the last name, which has no comma after
  // it, is handled too. "A, ,FRS" gives two sources, as the blank name is skipped.
  while (start <= rest.size()) {
    size_t comma = rest.find(',', start);
    if (comma == std::string::npos) comma = rest.size();
    std::string name = trim_blanks(rest.substr(start, comma - start));
    start = comma + 1;
    if (name.empty()) continue;
    // Surplus names are reported and dropped one by one; the prefilter itself stays valid.
    if (n >= ED_PREFILTER_MAX) {
      fprintf(stderr, "PreFilter: number of %s values exceeds %d.\n", "Source", ED_PREFILTER_MAX);
      fprintf(stderr, "           Value '%s' ignored.\n", name.c_str());
      continue;
    }
    pf->sources[n++] = ed_xstrdup(name == "FRS" ? "File Replication Service" : name.c_str());
  }
}

}  // namespace

int mox_add_prefilter(AgentInfo* info, const char* text) {
  if (info == nullptr || text == nullptr) return -1;
  auto* pf = static_cast<ed_prefilter*>(ed_xcalloc(1, sizeof(ed_prefilter)));
  // -1 in the first slot means any event id. Nothing in this function sets ids, so prefilters
  // added here select by source alone.
  pf->event_ids[0] = -1;
  std::string line = text;
  size_t start = 0;
  while (start <= line.size()) {
    size_t semi = line.find(';', start);
    if (semi == std::string::npos) semi = line.size();
    std::string segment = line.substr(start, semi - start);
    start = semi + 1;
    if (trim_blanks(segment).empty()) continue;
    // A segment of nothing but equals signs and blanks is reported and skipped, whereas an unknown
    // key further down refuses the whole prefilter.
    if (segment.find_first_not_of("= \t") == std::string::npos) {
      fputs("PreFilter:contains illegal character.\n", stderr);
      continue;
    }
    size_t eq = segment.find('=');
    std::string key = trim_blanks(segment.substr(0, eq));
    if (key == "Source") {
      add_sources(pf, eq == std::string::npos ? "" : segment.substr(eq + 1));
      continue;
    }
    fputs("PreFilter:contains illegal character.\n", stderr);
    ed_prefilter_free(pf);
    return -1;
  }
  if (!SL_InsLast(info->pre_filters, pf)) fatal_memory_error();
  return 0;
}

// ---- deciding -----------------------------------------------------------------------------

int common_filter_event_l(const AgentInfo* info, const char* text, size_t length, int list) {
  if (info == nullptr) info = gglobal_agent_info();
  if (info == nullptr) {
    ED_DIAG(ED_DIAG_ERR, kModule, "Agent Info cannot be found: returning no match");
    return 0;
  }
  const SL_List* filters = list == ED_FILTER_CACHE ? info->cache_filters : info->event_filters;
  ED_DIAG(ED_DIAG_TR1, kModule, list == ED_FILTER_CACHE ? "Filter for Cache" : "Filter for submission");
  bool in_mode = info->filter_in != 0;
  // An empty list gives the same answer as no filter matching, without the cost of converting and
  // parsing the event.
  if (filters == nullptr || filters->count == 0) return in_mode ? 1 : 0;
  ed_filter_entry* event;
  // Must follow the same setting as mox_add_filter, or filter and event would be compared in
  // different encodings.
  if (no_utf8(info)) {
    event = parseFilterOrEventL(text, length, 0, nullptr);
  } else {
    // This code set is opened and released within the call; the shared gp_filter_cs is not touched
    // here.
    tis_cs* cs = tis_cs_new("OS");
    char* converted = to_utf8_copy(cs ? cs : &os_cs, text ? text : "", text ? length : 0);
    tis_cs_free(cs);
    event = parseFilterOrEvent(converted, 0, nullptr, info);
    free(converted);
  }
  ED_DIAG(ED_DIAG_TR1, kModule, list == ED_FILTER_CACHE ? "walk FilterCache" : "walk Filter");
  bool matched = false;
  // Filters are alternatives: the first match ends the walk.
  for (int i = 0; i < filters->count && !matched; ++i) {
    matched = ed_filter_matches(static_cast<const ed_filter_entry*>(filters->items[i]), event) == 1;
  }
  deleteFilterOrEvent(event);
  // In IN mode a matching event gives 0 and any other gives 1; without it the two answers are
  // swapped.
  return in_mode ? (matched ? 0 : 1) : (matched ? 1 : 0);
}

int common_filter_event(const AgentInfo* info, const char* text, int list) {
  return common_filter_event_l(info, text, text ? strlen(text) : 0, list);
}

int mox_filter_event(const MoxHandle* handle, const char* text, int list) {
  return common_filter_event(mox_handle_info(handle), text, list);
}

namespace {

// Id and source must both fit. An empty id list or an empty source list accepts anything, and a
// record without a source passes the source test, which also keeps null away from strcmp.
bool prefilter_matches(const ed_prefilter* pf, const ed_prefilter_record* r) {
  bool id_ok = pf->event_ids[0] == -1;
  for (int i = 0; i < ED_PREFILTER_MAX && pf->event_ids[i] != -1 && !id_ok; ++i) id_ok = pf->event_ids[i] == r->event_id;
  bool source_ok = pf->sources[0] == nullptr || r->source == nullptr;
  for (int i = 0; i < ED_PREFILTER_MAX && pf->sources[i] != nullptr && !source_ok; ++i) {
    source_ok = strcmp(pf->sources[i], r->source) == 0;
  }
  return id_ok && source_ok;
}

}  // namespace

int common_pre_filter_event(const AgentInfo* info, const ed_prefilter_record* record) {
  if (info == nullptr) info = gglobal_agent_info();
  // A missing record gives 0 in both modes, before the inversion below can apply.
  if (record == nullptr) return 0;
  bool matched = false;
  const SL_List* l = info->pre_filters;
  for (int i = 0; l != nullptr && i < l->count && !matched; ++i) {
    matched = prefilter_matches(static_cast<const ed_prefilter*>(l->items[i]), record);
  }
  // Same inversion as for the event filters, here driven by pre_filter_in.
  if (info->pre_filter_in) return matched ? 0 : 1;
  return matched ? 1 : 0;
}

int mox_pre_filter_event(const MoxHandle* handle, const ed_prefilter_record* record) {
  return common_pre_filter_event(mox_handle_info(handle), record);
}

// ---- listing ------------------------------------------------------------------------------

void ed_list_filters(const SL_List* filters) {
  for (int i = 0; filters != nullptr && i < filters->count; ++i) {
    const auto* f = static_cast<const ed_filter_entry*>(filters->items[i]);
    for (int j = 0; f[j].name != nullptr; ++j) {
      // The e field says whether an expression was compiled; for such an entry v is NULL and r
      // shows its text.
      printf("filter [%02d.%02d]  n:[%s] v:[%s] r:[%s] e:[%s]\n", i, j, f[j].name, f[j].value ? f[j].value : "NULL",
             f[j].re_text ? f[j].re_text : "NULL", f[j].re ? "SET" : "NULL");
    }
  }
}

void ed_list_prefilters(const SL_List* prefilters) {
  for (int i = 0; prefilters != nullptr && i < prefilters->count; ++i) {
    const auto* pf = static_cast<const ed_prefilter*>(prefilters->items[i]);
    // Ids end at -1 and sources at null, so a prefilter accepting any id prints no event_id line.
    for (int j = 0; j < ED_PREFILTER_MAX && pf->event_ids[j] != -1; ++j) printf("[%02d:%03d] event_id [%d]\n", i, j, pf->event_ids[j]);
    for (int j = 0; j < ED_PREFILTER_MAX && pf->sources[j] != nullptr; ++j) printf("[%02d:%03d] source [%s]\n", i, j, pf->sources[j]);
  }
}
