// Family converters between the code sets and UTF-8. Every table access is bounds-checked: a
// table is a file from outside the program, and a reference past its end reads as "no mapping".
#include <cstring>

#include "event_delivery/lib/tis_codeset.h"

namespace {

using uchar = unsigned char;
// A 16-bit read past the end and a stored 0xFFFF entry look the same, so both take the "no
// mapping" path and need no separate error result. The cost is that U+FFFF itself cannot be
// written: encode_utf8() turns it into '?'.
constexpr uint32_t kNoMap = 0xFFFF;

// ---- table view ---------------------------------------------------------------------------

struct View {
  // Borrows the table of a tis_cs without copying it. A null table gets size 0, so every read
  // falls back to its out-of-range value and the converters still run.
  const uchar* t;
  size_t n;
  explicit View(const tis_cs* cs) : t(cs->table), n(cs->table ? cs->table_size : 0) {}
  uint32_t u8(size_t off) const { return off < n ? t[off] : 0xFF; }
  uint32_t u16(size_t off) const {
    // The second test catches an offset so large that adding 2 wraps around and would pass the
    // first one.
    if (off + 2 > n || off + 2 < off) return kNoMap;
    uint16_t v;
    // Offsets come from the table and may be odd, so the value is copied out instead of read
    // through a cast pointer. It is taken in the host's byte order.
    memcpy(&v, t + off, 2);
    return v;
  }
  uint32_t u32(size_t off) const {
    if (off + 4 > n || off + 4 < off) return 0xFFFFFFFFu;
    uint32_t v;
    memcpy(&v, t + off, 4);
    return v;
  }
  size_t rows() const { return u32(TIS_HDR_ROW_AREA); }
  // Row positions count 4-byte units from the start of the row area: position 3 is rows() + 12.
  // This lets a 16-bit position reach beyond 64 KB.
  size_t row(uint32_t pos) const { return rows() + static_cast<size_t>(pos) * 4; }
  uint32_t to_array(uint32_t b) const { return u16(TIS_HDR_TO_ARRAY + 2 * b); }
  uint32_t from_index(uint32_t hi) const { return u16(TIS_HDR_FROM_INDEX + 2 * hi); }
  uint32_t byte_class(uint32_t b) const { return u8(TIS_HDR_CLASSES + b); }
  uint32_t subst_ucs() const { return u16(TIS_HDR_SUBST_UCS); }
  uint32_t subst_byte() const { return u8(TIS_HDR_SUBST_BYTE); }
  // to-Unicode row entry (16-bit, indexed by the trail byte)
  uint32_t to_row(uint32_t pos, uint32_t idx) const { return pos == kNoMap ? kNoMap : u16(row(pos) + 2 * idx); }
  // from-Unicode entry for value v: one byte (single-byte families) or 16-bit code
  uint32_t from_byte(uint32_t v) const {
    // The high byte of v picks a row and the low byte the column. For 0x00E9 the row is
    // from_index(0) and the entry lies 0xE9 bytes into it.
    uint32_t pos = from_index((v >> 8) & 0xFF);
    size_t off = row(pos) + (v & 0xFF);
    // The offset is checked here as well because u8() would answer 0xFF past the end, which
    // single_byte() could not tell from a mapped byte.
    return pos == kNoMap || off >= n ? subst_byte() : u8(off);
  }
  uint32_t from_code(uint32_t v) const {
    uint32_t pos = from_index((v >> 8) & 0xFF);
    return pos == kNoMap ? kNoMap : u16(row(pos) + 2 * (v & 0xFF));
  }
};

// ---- UTF-8 --------------------------------------------------------------------------------

// Reads one character; false when the input ends inside it.
bool read_utf8(const uchar* p, size_t left, bool four, uint32_t* v, size_t* used) {
  // Needs at least one byte at p; both loops call it with input left.
  uchar b0 = p[0];
  // Malformed lead bytes use up one byte and yield '?', so the loop moves on. *v and *used are
  // left alone when false is returned.
  if (b0 < 0x80) { *v = b0; *used = 1; return true; }
  if (b0 < 0xC0) { *v = '?'; *used = 1; return true; }
  if (b0 < 0xE0) {
    // C3 A9 gives (0xC3 << 6) & 0x7FF = 0xC0, and with 0x29 from the second byte, 0xE9.
    if (left < 2) return false;
    *v = ((b0 << 6) & 0x7FF) | (p[1] & 0x3F);
    *used = 2;
    return true;
  }
  // Callers that pass four = false keep values within 16 bits, which is what the high-byte and
  // low-byte table lookups can index.
  if (four && b0 >= 0xF8) { *v = '?'; *used = 1; return true; }
  if (four && b0 >= 0xF0) {
    if (left < 4) return false;
    *v = ((b0 & 7u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    *used = 4;
    return true;
  }
  // E6 97 A5 gives 0x6000, 0x5C0 and 0x25 after masking, together 0x65E5.
  if (left < 3) return false;
  *v = ((b0 << 12) | ((p[1] << 6) & 0xFFF) | (p[2] & 0x3F)) & 0xFFFF;
  *used = 3;
  return true;
}

// b must have room for four bytes. 0x65E5 becomes E6 97 A5, the reverse of read_utf8().
size_t encode_utf8(uint32_t v, uchar* b) {
  if (v == kNoMap) { b[0] = '?'; return 1; }
  if (v <= 0x7F) { b[0] = static_cast<uchar>(v); return 1; }
  if (v <= 0x7FF) {
    b[0] = static_cast<uchar>(0xC0 | (v >> 6));
    b[1] = static_cast<uchar>(0x80 | (v & 0x3F));
    return 2;
  }
  if (v <= 0xFFFF) {
    b[0] = static_cast<uchar>(0xE0 | (v >> 12));
    b[1] = static_cast<uchar>(0x80 | ((v >> 6) & 0x3F));
    b[2] = static_cast<uchar>(0x80 | (v & 0x3F));
    return 3;
  }
  b[0] = static_cast<uchar>(0xF0 | ((v >> 18) & 0x07));
  b[1] = static_cast<uchar>(0x80 | ((v >> 12) & 0x3F));
  b[2] = static_cast<uchar>(0x80 | ((v >> 6) & 0x3F));
  b[3] = static_cast<uchar>(0x80 | (v & 0x3F));
  return 4;
}

bool put(const uchar* bytes, size_t n, uchar** out, size_t* out_left) {
  // All or nothing: without enough room neither pointer nor count moves, so a character's bytes
  // are not split between two output buffers.
  if (n > *out_left) return false;
  memcpy(*out, bytes, n);
  *out += n;
  *out_left -= n;
  return true;
}

// Decoder: reads one character of the code set at p; false when cut. May set *emit false for
// bytes that only change the shift state (the caller commits *state then).
template <typename Decode>
int to_utf8_loop(tis_cs* cs, const uchar** in, size_t* in_left, uchar** out, size_t* out_left, Decode decode) {
  while (*in_left > 0) {
    uint32_t v = 0;
    size_t used = 0;
    bool emit = true;
    // The decoder works on a copy of the shift state. State, input pointer and input count are
    // committed together after the output has been stored, so a caller can resume after
    // TIS_INPUT_CUT or TIS_OUTPUT_FULL at the first byte of the unfinished character.
    int state = cs->to_state;
    if (!decode(*in, *in_left, &v, &used, &emit, &state)) return TIS_INPUT_CUT;
    // A shift byte needs no room, so it is consumed even when the output is already full.
    if (emit) {
      uchar b[4];
      if (!put(b, encode_utf8(v, b), out, out_left)) return TIS_OUTPUT_FULL;
    }
    cs->to_state = state;
    *in += used;
    *in_left -= used;
  }
  return TIS_DONE;
}

// Encoder: writes the bytes of one Unicode value into b (at most 16) and returns their count.
template <typename Encode>
int from_utf8_loop(tis_cs* cs, const uchar** in, size_t* in_left, uchar** out, size_t* out_left, bool four,
                   Encode encode) {
  while (*in_left > 0) {
    uint32_t v = 0;
    size_t used = 0;
    if (!read_utf8(*in, *in_left, four, &v, &used)) return TIS_INPUT_CUT;
    // The longest result is the 14 prefix bytes plus 2 code bytes of ascii_mbcs_from_utf8_r().
    uchar b[16];
    int state = cs->from_state;
    size_t n = encode(v, b, &state);
    // On a full output the new shift state is dropped with the bytes. Otherwise the retry would
    // leave out a shift byte that was not delivered.
    if (!put(b, n, out, out_left)) return TIS_OUTPUT_FULL;
    cs->from_state = state;
    *in += used;
    *in_left -= used;
  }
  return TIS_DONE;
}

// Single-byte substitution: the table's substitution byte stands for "no mapping" unless the
// value really is the substitution character.
uchar single_byte(const View& t, uint32_t v, uchar question) {
  uint32_t b = v > 0xFFFF ? t.subst_byte() : t.from_byte(v);
  // The kNoMap test matters when the header is too short: subst_ucs() then reads as 0xFFFF and
  // would match a v of 0xFFFF.
  if (b == t.subst_byte() && (v != t.subst_ucs() || v == kNoMap)) return question;
  return static_cast<uchar>(b);
}

size_t code_bytes(uint32_t code, uchar* b, uchar question) {
  if (code == kNoMap) { b[0] = question; return 1; }
  // The size of the code decides its length, high byte first: 0x8140 is written as 81 40, 0x41 as
  // the single byte 41.
  if (code > 0xFF) {
    b[0] = static_cast<uchar>(code >> 8);
    b[1] = static_cast<uchar>(code & 0xFF);
    return 2;
  }
  b[0] = static_cast<uchar>(code);
  return 1;
}

// The range test has to come first because the array is indexed by v.
bool ebcdic_invariant_ucs(uint32_t v) { return v < 256 && invar_ucs_to_eb[v]; }

// ---- GB18030 ------------------------------------------------------------------------------

struct GbRanges {
  // A reference, so the View must outlive this object; the GB18030 converters declare it first.
  const View& t;
  size_t words = 0;  // byte offset of the first 16-bit word after the head
  bool ok = false;
  explicit GbRanges(const View& v) : t(v) {
    uint32_t at = v.u16(TIS_HDR_GB_RANGES);
    // The head is eight 32-bit slots, 32 bytes. If it does not fit in the table, ok stays false
    // and every lookup fails.
    if (at != kNoMap && at + 32 <= v.n) {
      words = at + 32;
      ok = true;
    }
  }
  // Valid when ok is set, since words - 32 is the start of the head. Slots 0 to 2 serve the
  // from-Unicode direction and 4 to 6 the to-Unicode direction.
  uint32_t base(int i) const { return t.u32(words - 32 + 4 * i); }
  uint32_t word(uint64_t idx) const {
    // Computed in 64 bits because idx is a sum of values from the table and could overflow 32.
    uint64_t off = words + 2 * idx;
    return off + 2 <= t.n ? t.u16(static_cast<size_t>(off)) : kNoMap;
  }
  // Maps `value` through the segments (head slots: segment base, start index base, value table
  // base). false when no segment holds it.
  // *arith receives value - first + base, the one-byte form.
  bool lookup(int head, uint32_t value, uint32_t* kind, uint32_t* result, uint32_t* arith) const {
    if (!ok) return false;
    // The start index has one entry per 512 values and names the segment where the scan begins:
    // 0x65E5 is 26085, so entry 50 is read.
    uint32_t seg = word(static_cast<uint64_t>(base(head + 1)) + value / 512);
    if (seg == kNoMap) return false;
    // The guard ends the walk after as many 8-byte segments as the table could hold, whatever its
    // contents.
    for (size_t guard = 0; guard < t.n / 8 + 1; ++guard, ++seg) {
      uint64_t s = static_cast<uint64_t>(base(head)) + 4ull * seg;
      uint32_t first = word(s), last = word(s + 1), k = word(s + 2), b = word(s + 3);
      // Segments must be in ascending order: once one starts above the value, none after it is
      // tried.
      if (first == kNoMap || first > value) return false;
      if (value > last) continue;
      *kind = k;
      *arith = value - first + b;
      // With first 100, base 7 and value 103 the sum is 10. Kind 1 reads word 10 of the value
      // table; other kinds return 10 itself.
      if (k == 1) {
        *result = word(static_cast<uint64_t>(base(head + 2)) + b + (value - first));
      } else {
        *result = value - first + b;
      }
      return true;
    }
    return false;
  }
};

// Splits m into digits of radix 126, 10, 126 and 10, hence the divisors 12600, 1260 and 10. An m
// of 0 gives 81 30 81 30, and 189000 gives 90 30 81 30.
size_t gb_four(uint32_t m, uchar* b) {
  b[0] = static_cast<uchar>(m / 12600 + 0x81);
  b[1] = static_cast<uchar>(m / 1260 % 10 + 0x30);
  b[2] = static_cast<uchar>(m / 10 % 126 + 0x81);
  b[3] = static_cast<uchar>(m % 10 + 0x30);
  return 4;
}

}  // namespace

int ascii_sbcs_to_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  View t(cs);
  return to_utf8_loop(cs, in, il, out, ol, [&](const uchar* p, size_t, uint32_t* v, size_t* used, bool*, int*) {
    *v = p[0] < 0x80 ? p[0] : t.to_array(p[0]);
    *used = 1;
    return true;
  });
}

int ascii_sbcs_from_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  View t(cs);
  return from_utf8_loop(cs, in, il, out, ol, false, [&](uint32_t v, uchar* b, int*) {
    b[0] = single_byte(t, v, '?');
    return size_t{1};
  });
}

int ascii_dbcs_to_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  View t(cs);
  return to_utf8_loop(cs, in, il, out, ol, [&](const uchar* p, size_t left, uint32_t* v, size_t* used, bool*, int*) {
    // Class 1 is a single byte, looked up in the row that entry 0 names. Class 2 is a lead byte
    // whose own entry names the row for the trail byte. Any other class, including the 0xFF of a
    // read past the end, yields '?'.
    uint32_t cls = t.byte_class(p[0]);
    *used = 1;
    if (cls == 1) {
      *v = t.to_row(t.to_array(0), p[0]);
    } else if (cls == 2) {
      if (left < 2) return false;
      *v = t.to_row(t.to_array(p[0]), p[1]);
      *used = 2;
    } else {
      *v = '?';
    }
    return true;
  });
}

int ascii_dbcs_from_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  View t(cs);
  return from_utf8_loop(cs, in, il, out, ol, false,
                        [&](uint32_t v, uchar* b, int*) { return code_bytes(t.from_code(v), b, '?'); });
}

int ascii_mbcs_to_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  View t(cs);
  return to_utf8_loop(cs, in, il, out, ol, [&](const uchar* p, size_t left, uint32_t* v, size_t* used, bool*, int*) {
    // Here the class is the character's length in bytes; 0 and 255 mark bytes that cannot start
    // one.
    uint32_t cls = t.byte_class(p[0]);
    *used = 1;
    if (cls == 1) {
      *v = t.to_array(p[0]);
      return true;
    }
    if (cls == 0 || cls == 255) {
      *v = '?';
      return true;
    }
    // Checked before the walk, which reads p[1] to p[cls - 1].
    if (left < cls) return false;
    *used = cls;
    uint32_t node = t.to_array(p[0]);
    *v = kNoMap;
    // Each step reads a row made of a count, the first valid byte and then count entries. An entry
    // is the position of the next row, except after the last byte, where it is the Unicode value.
    for (uint32_t k = 1; k < cls && node != kNoMap; ++k) {
      size_t at = t.row(node);
      uint32_t count = t.u16(at), first = t.u16(at + 2);
      if (count == kNoMap || p[k] < first || p[k] >= first + count) {
        node = kNoMap;
        break;
      }
      // With first 0xA1, byte 0xA3 has index 2 and its entry is at at + 8.
      node = t.u16(at + 4 + 2 * (p[k] - first));
    }
    *v = node;
    return true;
  });
}

int ascii_mbcs_from_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  View t(cs);
  return from_utf8_loop(cs, in, il, out, ol, false, [&](uint32_t v, uchar* b, int*) {
    uint32_t pos = t.from_index((v >> 8) & 0xFF);
    // Entries are 4 bytes: a prefix number, then a code. Without a row this offset is meaningless,
    // and the next two lines do not use it.
    size_t entry = t.row(pos) + 4 * (v & 0xFF);
    uint32_t prefix = pos == kNoMap ? 0 : t.u16(entry);
    uint32_t code = pos == kNoMap ? kNoMap : t.u16(entry + 2);
    if (code == kNoMap) {
      b[0] = '?';
      return size_t{1};
    }
    if (prefix == 0 || prefix == kNoMap) return code_bytes(code, b, '?');
    // A prefix record is 16 bytes, up to 14 prefix bytes and their 16-bit count, numbered from the
    // start of the row area.
    size_t rec = t.rows() + static_cast<size_t>(prefix) * 16;
    uint32_t len = t.u16(rec + 14);
    // Caps the count from the table so that prefix and code fit the 16 bytes of b.
    if (len > 14) len = 14;
    for (uint32_t i = 0; i < len; ++i) b[i] = static_cast<uchar>(t.u8(rec + i));
    b[len] = static_cast<uchar>(code >> 8);
    b[len + 1] = static_cast<uchar>(code & 0xFF);
    return static_cast<size_t>(len + 2);
  });
}

int ebcdic_sbcs_to_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  View t(cs);
  // Bytes flagged in invar_eb_to_ucs use the built-in table, so a table file cannot change their
  // meaning.
  return to_utf8_loop(cs, in, il, out, ol, [&](const uchar* p, size_t, uint32_t* v, size_t* used, bool*, int*) {
    *v = invar_eb_to_ucs[p[0]] ? def_eb_to_ucs[p[0]] : t.to_array(p[0]);
    *used = 1;
    return true;
  });
}

int ebcdic_sbcs_from_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  View t(cs);
  return from_utf8_loop(cs, in, il, out, ol, false, [&](uint32_t v, uchar* b, int*) {
    // 0x6F takes the role '?' has in the ASCII families.
    b[0] = ebcdic_invariant_ucs(v) ? def_ucs_to_eb[v] : single_byte(t, v, 0x6F);
    return size_t{1};
  });
}

int ebcdic_dbcs_to_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  View t(cs);
  return to_utf8_loop(cs, in, il, out, ol,
                      [&](const uchar* p, size_t left, uint32_t* v, size_t* used, bool* emit, int* state) {
    uchar b = p[0];
    *used = 1;
    // State 0 reads single bytes, state 1 pairs. 0E 45 41 0F switches to pairs, reads column 0x41
    // of the row for 0x45, and switches back; the two shift bytes emit nothing.
    if (*state == 0) {
      if (b == 0x0E) {
        *state = 1;
        *emit = false;
      } else {
        *v = invar_eb_to_ucs[b] ? def_eb_to_ucs[b] : t.to_row(t.to_array(0), b);
      }
      return true;
    }
    // Between pairs these bytes still stand alone, and all but 0x0F leave the state as it is.
    if (b < 0x40 || b == 0xFF) {
      if (b == 0x0F) {
        *state = 0;
        *emit = false;
      } else {
        *v = def_eb_to_ucs[b];
      }
      return true;
    }
    if (left < 2) return false;
    *v = t.to_row(t.to_array(b), p[1]);
    *used = 2;
    return true;
  });
}

int ebcdic_dbcs_from_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  View t(cs);
  return from_utf8_loop(cs, in, il, out, ol, false, [&](uint32_t v, uchar* b, int* state) {
    size_t n = 0;
    if (ebcdic_invariant_ucs(v)) {
      // Single bytes are valid in state 0, so a shift back has to precede them. U+000E leaves the
      // state at 1, as a shift byte would.
      if (*state) b[n++] = 0x0F;
      b[n++] = def_ucs_to_eb[v];
      *state = v == 0x0E ? 1 : 0;
      return n;
    }
    uint32_t code = t.from_code(v);
    // Replaced before the state is looked at, so an unmapped character gets the same shift back as
    // any other single byte.
    if (code == kNoMap) code = 0x6F;
    if (*state) {
      if (code > 0xFF) return code_bytes(code, b, 0x6F);
      b[n++] = 0x0F;
      b[n++] = static_cast<uchar>(code);
      *state = 0;
      return n;
    }
    if (code > 0xFF) {
      // Shift byte and pair are returned as one unit, so the first double-byte character needs
      // three bytes of room.
      b[n++] = 0x0E;
      *state = 1;
    }
    return n + code_bytes(code, b + n, 0x6F);
  });
}

int ascii_gb18030_to_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  View t(cs);
  GbRanges r(t);
  return to_utf8_loop(cs, in, il, out, ol, [&](const uchar* p, size_t left, uint32_t* v, size_t* used, bool*, int*) {
    *used = 1;
    if (p[0] < 0x80) { *v = p[0]; return true; }
    if (p[0] == 0x80 || p[0] == 0xFF) { *v = '?'; return true; }
    if (left < 2) return false;
    uint32_t g;
    // A digit byte in second place marks the four-byte form.
    if (p[1] >= 0x30 && p[1] <= 0x39) {
      if (left < 4) return false;
      // Both forms share one numbering: two-byte codes run from 81 40 = 1 to FE FE = 24066, and 81
      // 30 81 30 follows as 24067.
      g = (p[0] - 0x81u) * 12600 + (p[1] - 0x30u) * 1260 + (p[2] - 0x81u) * 10 + (p[3] - 0x30u) + 24067;
      *used = 4;
    } else {
      g = (p[0] - 0x81u) * 191 + (p[1] - 0x40u) + 1;
      *used = 2;
    }
    uint32_t kind, value, arith;
    // This range is plain arithmetic: 90 30 81 30 is 15 * 12600 + 24067 = 213067, which gives
    // 0x10000. Lower numbers go through the segments, whose 16-bit words end at 0xFFFE.
    if (g >= 213067 && g <= 213067 + 0xFFFFF) {
      *v = g - 147531;
    } else if (g > 0xFFFE) {
      *v = '?';
    } else {
      *v = r.lookup(4, g, &kind, &value, &arith) ? value : '?';
    }
    return true;
  });
}

int ascii_gb18030_from_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  View t(cs);
  GbRanges r(t);
  return from_utf8_loop(cs, in, il, out, ol, true, [&](uint32_t v, uchar* b, int*) {
    if (v < 0x80) { b[0] = static_cast<uchar>(v); return size_t{1}; }
    // Inverse of the decoder's arithmetic: 0x10000 + 123464 is 189000, which gb_four() writes as
    // 90 30 81 30.
    if (v >= 0x10000 && v <= 0x10FFFF) return gb_four(v + 123464, b);
    uint32_t kind, n, arith;
    if (!r.lookup(0, v, &kind, &n, &arith)) { b[0] = '?'; return size_t{1}; }
    if (kind == 0 || n == 0) {
      b[0] = static_cast<uchar>(arith);
      return size_t{1};
    }
    // Undoes the two-byte numbering: 1 becomes 81 40 and 24066 becomes FE FE. Larger numbers take
    // the four-byte form, less its start of 24067.
    if (n <= 24066) {
      b[0] = static_cast<uchar>((n - 1) / 191 + 0x81);
      b[1] = static_cast<uchar>((n - 1) % 191 + 0x40);
      return size_t{2};
    }
    return gb_four(n - 24067, b);
  });
}

// Copies byte by byte and may stop inside a character; the moved pointers let the caller go on
// from there.
int os_to_utf8_r(tis_cs*, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  while (*il > 0) {
    if (*ol == 0) return TIS_OUTPUT_FULL;
    *(*out)++ = *(*in)++;
    --*il;
    --*ol;
  }
  return TIS_DONE;
}

int os_from_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  return os_to_utf8_r(cs, in, il, out, ol);
}

int utf8_to_utf8_r(tis_cs* cs, const uchar** in, size_t* il, uchar** out, size_t* ol) {
  // Decoding and encoding again normalises the text: stray continuation bytes become '?', and C1
  // 81 comes out as the single byte 41.
  return from_utf8_loop(cs, in, il, out, ol, true, [](uint32_t v, uchar* b, int*) { return encode_utf8(v, b); });
}
