/*
 * Compiles a pattern into a compact byte program and runs that program against a text. Parser
 * builds a tree, size_of measures it, Emitter writes it into a block of exactly that size, and
 * analyse notes facts that let krt_regexec reject or skip ahead cheaply. Matcher then tries start
 * positions from left to right, keeping untried alternatives on its own stack. The instruction
 * sizes in op_size, size_of and Emitter have to agree, because allocation, jump addresses and the
 * literal run all rest on them.
 */
#include "event_delivery/lib/krt_regex.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Program addresses are stored in two bytes, and this limit keeps them within that range.
constexpr int kMaxProgram = 32767;

// ---- parse tree -----------------------------------------------------------------------------

enum NodeKind { N_EMPTY, N_CHAR, N_ANY, N_SET, N_BOL, N_EOL, N_GROUP, N_CAT, N_ALT, N_STAR, N_PLUS, N_QUEST };

// Groups and repetitions have one child, N_CAT and N_ALT two or more, the other kinds none. The
// parser unwraps single-child sequences, so a lone literal reaches analyse as a plain N_CHAR.
struct Node {
  NodeKind kind;
  unsigned char ch = 0;       // N_CHAR
  unsigned char set[32] = {};  // N_SET: bitmap of accepted bytes (negation already applied)
  int group = 0;              // N_GROUP
  std::vector<std::unique_ptr<Node>> kids;
  explicit Node(NodeKind k) : kind(k) {}
};
using NodeP = std::unique_ptr<Node>;

// True when the node cannot match without taking a byte. One such part is enough for a sequence,
// but an alternation needs it of each branch: "a|b*" fails because b* can match nothing.
bool has_width(const Node& n) {
  switch (n.kind) {
    case N_CHAR: case N_ANY: case N_SET: return true;
    case N_GROUP: case N_PLUS: return has_width(*n.kids[0]);
    case N_CAT:
      for (const auto& k : n.kids) if (has_width(*k)) return true;
      return false;
    case N_ALT:
      for (const auto& k : n.kids) if (!has_width(*k)) return false;
      return true;
    default: return false;
  }
}

// Recursive descent from alternation through branch and piece to atom, and back to alternation
// inside parentheses. A null node means the error is already reported and is passed straight up,
// so a bad pattern gives one report.
class Parser {
 public:
  explicit Parser(const char* p) : p_(p) {}
  NodeP parse() {
    NodeP n = alternation();
    // Branches stop at '|', ')' or the end, and alternation consumes each '|', so only a stray ')'
    // can be left here.
    if (n && *p_ != '\0') return fail("unmatched ()");
    return n;
  }

 private:
  NodeP fail(const char* why) {
    regerror(why);
    return nullptr;
  }
  static bool is_rep(char c) { return c == '*' || c == '+' || c == '?'; }

  NodeP alternation() {
    auto alt = std::make_unique<Node>(N_ALT);
    for (;;) {
      NodeP b = branch();
      if (!b) return nullptr;
      alt->kids.push_back(std::move(b));
      if (*p_ != '|') break;
      ++p_;
    }
    if (alt->kids.size() == 1) return std::move(alt->kids[0]);
    return alt;
  }

  NodeP branch() {
    auto cat = std::make_unique<Node>(N_CAT);
    while (*p_ != '\0' && *p_ != '|' && *p_ != ')') {
      NodeP piece = this->piece();
      if (!piece) return nullptr;
      cat->kids.push_back(std::move(piece));
    }
    if (cat->kids.empty()) return std::make_unique<Node>(N_EMPTY);
    if (cat->kids.size() == 1) return std::move(cat->kids[0]);
    return cat;
  }

  NodeP piece() {
    NodeP a = atom();
    if (!a || !is_rep(*p_)) return a;
    char op = *p_++;
    // An operand that matches nothing would let a loop go round without advancing. "(a*)*" is
    // refused for that, while "(a*b)*" passes.
    if (!has_width(*a)) return fail("*+? operand could be empty");
    auto rep = std::make_unique<Node>(op == '*' ? N_STAR : op == '+' ? N_PLUS : N_QUEST);
    rep->kids.push_back(std::move(a));
    if (is_rep(*p_)) return fail("nested *?+");
    return rep;
  }

  NodeP atom() {
    // branch calls down here only while a character is left, so this step cannot pass the
    // terminator.
    char c = *p_++;
    switch (c) {
      case '^': return std::make_unique<Node>(N_BOL);
      case '$': return std::make_unique<Node>(N_EOL);
      case '.': return std::make_unique<Node>(N_ANY);
      case '[': return bracket();
      case '(': {
        if (groups_ >= KRT_NSUBEXP - 1) return fail("too many ()");
        auto g = std::make_unique<Node>(N_GROUP);
        // Numbered at the opening parenthesis, before the inner part is parsed, so in "((a)b)" the
        // outer group is 1. The limit on groups also bounds the recursion depth.
        g->group = ++groups_;
        NodeP inner = alternation();
        if (!inner) return nullptr;
        if (*p_ != ')') return fail("unmatched ()");
        ++p_;
        g->kids.push_back(std::move(inner));
        return g;
      }
      case '*': case '+': case '?': return fail("?+* follows nothing");
      case '\\': {
        if (*p_ == '\0') return fail("trailing \\");
        auto n = std::make_unique<Node>(N_CHAR);
        n->ch = static_cast<unsigned char>(*p_++);
        return n;
      }
      default: {
        auto n = std::make_unique<Node>(N_CHAR);
        n->ch = static_cast<unsigned char>(c);
        return n;
      }
    }
  }

  NodeP bracket() {
    auto n = std::make_unique<Node>(N_SET);
    bool negate = false;
    auto add = [&](unsigned c) { n->set[c >> 3] |= static_cast<unsigned char>(1u << (c & 7)); };
    if (*p_ == '^') { negate = true; ++p_; }
    // In first place, also after '^', a ']' or '-' is an ordinary member.
    if (*p_ == ']' || *p_ == '-') add(static_cast<unsigned char>(*p_++));
    while (*p_ != '\0' && *p_ != ']') {
      if (*p_ == '-') {
        ++p_;
        if (*p_ == ']' || *p_ == '\0') {
          add('-');
        } else {
          // The low end is already in the set as a single byte, so the loop starts one above it:
          // in "[a-c]" p_[-2] is 'a', and 'b' and 'c' are added.
          unsigned from = static_cast<unsigned char>(p_[-2]);
          unsigned to = static_cast<unsigned char>(*p_++);
          if (from > to) return fail("invalid [] range");
          for (unsigned c = from + 1; c <= to; ++c) add(c);
        }
      } else {
        add(static_cast<unsigned char>(*p_++));
      }
    }
    if (*p_ != ']') return fail("unmatched []");
    ++p_;
    if (negate) {
      for (auto& b : n->set) b = static_cast<unsigned char>(~b);
    }
    n->set[0] &= 0xFE;  // the text's terminator never matches
    return n;
  }

  const char* p_;
  int groups_ = 0;
};

// ---- program ------------------------------------------------------------------------------
// Instructions: CHAR c | ANY | SET bitmap[32] | BOL | EOL | SPLIT a16 b16 (try a, then b) |
// JMP a16 | SAVE slot | MATCH. Addresses are absolute byte offsets.

enum Op : unsigned char { OP_CHAR = 1, OP_ANY, OP_SET, OP_BOL, OP_EOL, OP_SPLIT, OP_JMP, OP_SAVE, OP_MATCH };

// Matcher steps from instruction to instruction by these sizes, so a wrong one would make it read
// operands as opcodes.
int op_size(unsigned char op) {
  switch (op) {
    case OP_CHAR: case OP_SAVE: return 2;
    case OP_SET: return 33;
    case OP_SPLIT: return 5;
    case OP_JMP: return 3;
    default: return 1;
  }
}

// Must give exactly the bytes emit writes, since the block is allocated from it and Emitter checks
// no bounds. For "a|b" that is 8 for SPLIT and JMP plus two CHARs of 2, so 12.
long size_of(const Node& n) {
  switch (n.kind) {
    case N_EMPTY: return 0;
    case N_CHAR: return 2;
    case N_SET: return 33;
    case N_ANY: case N_BOL: case N_EOL: return 1;
    case N_GROUP: return 4 + size_of(*n.kids[0]);
    case N_CAT: {
      long s = 0;
      for (const auto& k : n.kids) s += size_of(*k);
      return s;
    }
    case N_ALT: {
      long s = static_cast<long>(n.kids.size() - 1) * 8;
      for (const auto& k : n.kids) s += size_of(*k);
      return s;
    }
    case N_STAR: return 8 + size_of(*n.kids[0]);
    case N_PLUS: case N_QUEST: return 5 + size_of(*n.kids[0]);
  }
  return 0;
}

// Writes the program front to back. Forward addresses go in as 0 and are patched when the target
// is known.
class Emitter {
 public:
  explicit Emitter(unsigned char* out) : out_(out) {}
  int pos() const { return pos_; }
  void byte(unsigned v) { out_[pos_++] = static_cast<unsigned char>(v); }
  void addr(int a) { byte(a & 0xFF); byte((a >> 8) & 0xFF); }
  void patch(int at, int a) {
    out_[at] = static_cast<unsigned char>(a & 0xFF);
    out_[at + 1] = static_cast<unsigned char>((a >> 8) & 0xFF);
  }
  void split(int a, int b) { byte(OP_SPLIT); addr(a); addr(b); }

  void emit(const Node& n) {
    switch (n.kind) {
      case N_EMPTY: break;
      case N_CHAR: byte(OP_CHAR); byte(n.ch); break;
      case N_ANY: byte(OP_ANY); break;
      case N_BOL: byte(OP_BOL); break;
      case N_EOL: byte(OP_EOL); break;
      case N_SET:
        byte(OP_SET);
        for (unsigned char b : n.set) byte(b);
        break;
      case N_GROUP:
        byte(OP_SAVE); byte(2 * n.group);
        emit(*n.kids[0]);
        byte(OP_SAVE); byte(2 * n.group + 1);
        break;
      case N_CAT:
        for (const auto& k : n.kids) emit(*k);
        break;
      case N_ALT: emit_alt(n); break;
      // For "a*" at offset 1 this gives SPLIT 6 11 at 1, CHAR at 6 and JMP 1 at 8, with the rest
      // from 11. Naming the body first makes the repetition greedy.
      case N_STAR: {
        int loop = pos();
        int split_at = pos();
        split(0, 0);
        int body = pos();
        emit(*n.kids[0]);
        byte(OP_JMP); addr(loop);
        patch(split_at + 1, body);
        patch(split_at + 3, pos());
        break;
      }
      case N_PLUS: {
        int body = pos();
        emit(*n.kids[0]);
        // pos() is read before the SPLIT is written, so adding its 5 bytes gives the address
        // behind it.
        split(body, pos() + 5);
        break;
      }
      case N_QUEST: {
        int split_at = pos();
        split(0, 0);
        patch(split_at + 1, pos());
        emit(*n.kids[0]);
        patch(split_at + 3, pos());
        break;
      }
    }
  }

 private:
  // Each branch but the last gets a SPLIT in front and a JMP to the common end behind. For "a|b"
  // at offset 1: SPLIT 6 11, CHAR a at 6, JMP 13 at 8, CHAR b at 11, and both paths meet at 13.
  void emit_alt(const Node& n) {
    std::vector<int> jumps;
    for (size_t i = 0; i < n.kids.size(); ++i) {
      int split_at = -1;
      if (i + 1 < n.kids.size()) {
        split_at = pos();
        split(0, 0);
        patch(split_at + 1, pos());
      }
      emit(*n.kids[i]);
      if (i + 1 < n.kids.size()) {
        byte(OP_JMP);
        jumps.push_back(pos());
        addr(0);
        patch(split_at + 3, pos());
      }
    }
    for (int j : jumps) patch(j, pos());
  }

  unsigned char* out_;
  int pos_ = 0;
};

// Top-level facts every match obeys: anchored, first byte, longest literal run. The literal
// bytes of a run sit in consecutive CHAR instructions, found by walking the program in step with
// the top-level sequence.
void analyse(const Node& root, krt_regexp* r) {
  r->regstart = -1;
  r->reganch = 0;
  r->regmust_off = 0;
  r->regmlen = 0;
  // Branches need not share a first byte or a run, so an alternation keeps the neutral values set
  // above.
  if (root.kind == N_ALT) return;
  std::vector<const Node*> seq;
  if (root.kind == N_CAT) {
    for (const auto& k : root.kids) seq.push_back(k.get());
  } else {
    seq.push_back(&root);
  }
  if (seq[0]->kind == N_BOL) r->reganch = 1;
  if (seq[0]->kind == N_CHAR) r->regstart = seq[0]->ch;
  // Offsets start behind the check byte. In "x*abc" the star takes 10 bytes, so the run begins at
  // 11 with length 3. Any node other than a literal ends a run, as the bytes would no longer be
  // evenly spaced.
  int pc = 1, run_start = 0, run_len = 0;
  for (const Node* n : seq) {
    if (n->kind == N_CHAR) {
      if (run_len++ == 0) run_start = pc;
      if (run_len > r->regmlen) {
        r->regmlen = run_len;
        r->regmust_off = run_start;
      }
    } else {
      run_len = 0;
    }
    pc += static_cast<int>(size_of(*n));
  }
}

bool text_has_run(const krt_regexp* r, const char* text) {
  // Each CHAR is an opcode followed by its byte, which puts literal k at 2 * k + 1.
  const unsigned char* p = r->program + r->regmust_off;
  size_t len = strlen(text);
  for (size_t i = 0; i + r->regmlen <= len; ++i) {
    int k = 0;
    while (k < r->regmlen && static_cast<unsigned char>(text[i + k]) == p[2 * k + 1]) ++k;
    if (k == r->regmlen) return true;
  }
  return false;
}

// ---- matcher ------------------------------------------------------------------------------

struct Frame {
  int pc;
  int sp;
  int slot;  // -1: an alternative to try; else a capture slot to restore to `sp`
};

constexpr size_t kMaxVisitedBytes = 8u << 20;
constexpr long kFallbackSteps = 20000000;

// Lives for one krt_regexec call, and visited_ and steps_ carry over between start positions. That
// is valid because reaching MATCH from a state depends only on instruction and text position, not
// on where the match began or what was captured.
class Matcher {
 public:
  Matcher(krt_regexp* r, const unsigned char* text, int n) : r_(r), text_(text), n_(n) {
    index_.assign(r->proglen, -1);
    int count = 0;
    // Numbering instructions densely gives the bitmap one row per instruction, so a 33-byte SET
    // costs one row.
    for (int pc = 1; pc < r->proglen; pc += op_size(r->program[pc])) index_[pc] = count++;
    size_t bits = static_cast<size_t>(count) * (static_cast<size_t>(n) + 1);
    // The end of the text is a position too, hence n + 1 columns. When the table would be too
    // large it stays empty, which is how seen knows to count steps instead.
    if (bits / 8 <= kMaxVisitedBytes) visited_.assign((bits + 63) / 64, 0);
  }

  bool try_at(int start) {
    int caps[2 * KRT_NSUBEXP];
    for (int& c : caps) c = -1;
    stack_.clear();
    stack_.push_back({1, start, -1});
    // An explicit stack replaces recursion, so long texts do not deepen the call stack. The newest
    // frame is taken first, which is backtracking order.
    while (!stack_.empty()) {
      Frame f = stack_.back();
      stack_.pop_back();
      // Undoes a SAVE made after the frames beneath were pushed, so an older alternative resumes
      // with the captures it had then.
      if (f.slot >= 0) {
        caps[f.slot] = f.sp;
        continue;
      }
      if (run(f.pc, f.sp, caps)) {
        // The program has no SAVE for the whole match: its start is filled in here, its end by
        // MATCH.
        caps[0] = start;
        store(caps);
        return true;
      }
      if (out_of_steps_) return false;
    }
    return false;
  }
  bool out_of_steps() const { return out_of_steps_; }

 private:
  bool seen(int pc, int sp) {
    // Reporting the state as seen makes run give up, and the flag then stops try_at and the loop
    // over start positions.
    if (visited_.empty()) return ++steps_ > kFallbackSteps ? (out_of_steps_ = true) : false;
    // With a text of 4 bytes, instruction 2 at position 3 has bit 2 * 5 + 3 = 13.
    size_t bit = static_cast<size_t>(index_[pc]) * (n_ + 1) + sp;
    uint64_t mask = uint64_t{1} << (bit & 63);
    if (visited_[bit >> 6] & mask) return true;
    visited_[bit >> 6] |= mask;
    return false;
  }

  static int addr(const unsigned char* p) { return p[0] | (p[1] << 8); }

  bool run(int pc, int sp, int* caps) {
    const unsigned char* prog = r_->program;
    for (;;) {
      if (seen(pc, sp)) return false;
      const unsigned char* ins = prog + pc;
      switch (ins[0]) {
        case OP_CHAR:
          if (sp >= n_ || text_[sp] != ins[1]) return false;
          ++sp; pc += 2; break;
        case OP_ANY:
          if (sp >= n_) return false;
          ++sp; pc += 1; break;
        case OP_SET:
          if (sp >= n_ || !(ins[1 + (text_[sp] >> 3)] & (1u << (text_[sp] & 7)))) return false;
          ++sp; pc += 33; break;
        case OP_BOL:
          // The anchors mean the ends of the whole text; line ends inside it do not count.
          if (sp != 0) return false;
          pc += 1; break;
        case OP_EOL:
          if (sp != n_) return false;
          pc += 1; break;
        case OP_SPLIT:
          // The second address waits on the stack while the first is followed, so earlier branches
          // and longer repetitions win.
          stack_.push_back({addr(ins + 3), sp, -1});
          pc = addr(ins + 1); break;
        case OP_JMP:
          pc = addr(ins + 1); break;
        case OP_SAVE:
          // The old value is pushed before it is overwritten, for try_at to restore if this path
          // fails.
          stack_.push_back({0, caps[ins[1]], ins[1]});
          caps[ins[1]] = sp;
          pc += 2; break;
        case OP_MATCH:
          caps[1] = sp;
          return true;
        default:
          return false;
      }
    }
  }

  // Called only on success, so a failed match leaves the previous positions in place. The pointers
  // lead into the caller's text and are valid only as long as it is. A group that took no part
  // gets null.
  void store(const int* caps) {
    for (int i = 0; i < KRT_NSUBEXP; ++i) {
      bool set = caps[2 * i] >= 0 && caps[2 * i + 1] >= 0;
      r_->startp[i] = set ? reinterpret_cast<const char*>(text_) + caps[2 * i] : nullptr;
      r_->endp[i] = set ? reinterpret_cast<const char*>(text_) + caps[2 * i + 1] : nullptr;
    }
  }

  krt_regexp* r_;
  const unsigned char* text_;
  int n_;
  std::vector<int> index_;
  std::vector<uint64_t> visited_;
  std::vector<Frame> stack_;
  long steps_ = 0;
  bool out_of_steps_ = false;
};

krt_regerror_fn g_regerror_handler = nullptr;

}  // namespace

void regerror(const char* text) {
  if (g_regerror_handler != nullptr) g_regerror_handler(text);
}

// Returns the previous handler so that the caller can put it back; null switches reporting off.
krt_regerror_fn krt_set_regerror_handler(krt_regerror_fn fn) {
  krt_regerror_fn old = g_regerror_handler;
  g_regerror_handler = fn;
  return old;
}

krt_regexp* krt_regcomp(const char* pattern) {
  if (pattern == nullptr) {
    regerror("NULL argument");
    return nullptr;
  }
  NodeP root = Parser(pattern).parse();
  if (!root) return nullptr;
  long size = 1 + size_of(*root) + 1;  // check byte, program, MATCH
  if (size >= kMaxProgram) {
    regerror("regexp too big");
    return nullptr;
  }
  // The header up to program plus the measured size, so the block ends with the MATCH byte.
  auto* r = static_cast<krt_regexp*>(malloc(offsetof(krt_regexp, program) + size));
  if (r == nullptr) {
    regerror("out of space");
    return nullptr;
  }
  memset(r, 0, offsetof(krt_regexp, program));
  r->proglen = static_cast<int>(size);
  Emitter e(r->program);
  e.byte(KRT_MAGIC);
  e.emit(*root);
  e.byte(OP_MATCH);
  analyse(*root, r);
  return r;
}

int krt_regexec(krt_regexp* prog, const char* text) {
  if (prog == nullptr || text == nullptr) {
    regerror("NULL parameter");
    return 0;
  }
  if (prog->program[0] != KRT_MAGIC) {
    regerror("corrupted program");
    return 0;
  }
  // A plain search for the required run rejects many texts before the matcher allocates anything.
  if (prog->regmlen > 0 && !text_has_run(prog, text)) return 0;
  size_t len = strlen(text);
  // Positions are ints and the loop below counts to one past the length, so longer texts are
  // reported as no match.
  if (len > static_cast<size_t>(INT32_MAX - 1)) return 0;
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  Matcher m(prog, t, static_cast<int>(len));
  if (prog->reganch) return m.try_at(0) ? 1 : 0;
  // The end position is tried as well, since a pattern such as "a*" can match nothing there.
  for (int start = 0; start <= static_cast<int>(len); ++start) {
    if (prog->regstart >= 0) {
      // Jumps to the next possible first byte. For "bc" on "abbc" it moves to 1, where the match
      // fails, and then to 2, giving the match from 2 to 4.
      const void* hit = memchr(t + start, prog->regstart, len - start);
      if (hit == nullptr) return 0;
      start = static_cast<int>(static_cast<const unsigned char*>(hit) - t);
    }
    if (m.try_at(start)) return 1;
    if (m.out_of_steps()) return 0;
  }
  return 0;
}
