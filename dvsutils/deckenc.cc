// deckenc: encodes a logic deck from its text form (".tvs") into a data vector (".dvs").
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cu/program_info.h"
#include "tarnwick/tarnwick.h"

namespace {

constexpr int kMaxDefinitions = 5;
constexpr std::size_t kMaxPath = 255;

constexpr const char* kUsage =
    "deckenc                  - starts encoding stdin to stdout\n"
    "deckenc <file> <file2>   - starts encoding <file> to <file2>\n"
    "Options are:   -s        - set signature\n"
    "               -d        - set debug levels \n"
    "               -D        - debug output not buffered\n"
    "               -S        - set user variables\n"
    "               -h        - help (this output)\n"
    "               --version - the release\n";

void usage() { std::fputs(kUsage, stdout); }

int missing(const char* message) {
  std::fputs(message, stderr);
  usage();
  return 4;
}

// Each -d adds the next group of flags, and the tests pick the step by what is already set: 0
// becomes 0x10000, then 0x19000, then 0x3B000, then 0x7F060. Further calls change nothing, as all
// those bits are set by then.
unsigned raiseDebug(unsigned flags) {
  if ((flags & 0x10000) == 0) return flags | 0x10000;
  if ((flags & 0x1000) == 0) return flags | 0x9000;
  if ((flags & 0x2000) == 0) return flags | 0x22000;
  return flags | 0x44060;
}

const char* show(const char* text) { return text != nullptr ? text : "(null)"; }

// Loads each new table before destroying the old one, so a folder whose files cannot be loaded
// leaves the present names in use. Variables and instructions are replaced independently. The
// tables are globals, so this must come before any text is encoded.
void reloadTables(const std::string& path) {
  qel_hash* vars = qel_create_varpool((path + "/" + "./linconst.txt").c_str());
  if (vars != nullptr) {
    qel_hash_destroy(var_htab);
    qel_hash_destroy(var_htab_l);
    var_htab = vars;
    var_htab_l = nullptr;
  }
  qel_hash* insts = qel_create_instpool((path + "/" + "./instdesc.txt").c_str(),
                                        (path + "/" + "./cinstdesc.txt").c_str());
  if (insts != nullptr) {
    qel_hash_destroy(inst_htab);
    qel_hash_destroy(inst_htab_l);
    inst_htab = insts;
    inst_htab_l = nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (zq::cu::answerInfoOption(argc, argv, "deckenc", kUsage)) return 0;
  const char* signature = nullptr;
  const char* reloadPath = nullptr;
  std::vector<std::string> definitions;
  unsigned debug = 0;
  int k = 1;
  while (k < argc && argv[k][0] == '-') {
    const char* a = argv[k];
    const bool two = std::strlen(a) == 2;
    // Anything but a dash and one letter gives '\0', matches no option below and is stepped over.
    const char opt = two ? a[1] : '\0';
    if (opt == 's' || opt == 'F' || opt == 'S') {
      if (k + 1 >= argc) {
        return missing(opt == 's' ? "Signature missing\n"
                                  : (opt == 'F' ? "Reload path missing\n"
                                                : "Variable definitions missing\n"));
      }
      if (opt == 'S' && int(definitions.size()) >= kMaxDefinitions) {
        ++k;  // only the -S itself; its text is read as the next argument
        continue;
      }
      const char* value = argv[k + 1];
      if (opt == 's') signature = value;
      if (opt == 'F') reloadPath = value;
      // The added semicolon ends the statement, so 'A = 1' is read as the complete text 'A = 1;'.
      if (opt == 'S') definitions.push_back(std::string(value) + ";");
      k += 2;
      continue;
    }
    if (opt == 'h' || opt == '?') {
      usage();
      return 4;
    }
    if (opt == 'd') debug = raiseDebug(debug);
    if (opt == 'D') debug |= QEL_TRACE_UNBUFFERED;
    ++k;
  }
  std::fprintf(stderr, "k is %d %d (debug %x) \n", k, argc, debug);
  const char* input = k < argc ? argv[k] : nullptr;
  const char* output = k + 1 < argc ? argv[k + 1] : nullptr;
  if (output != nullptr) {
    const std::size_t n = std::strlen(output);
    // The length test keeps output + n - 4 inside the string for names shorter than four
    // characters. A match ends the run with 0 before anything is opened, so an existing text deck
    // is left as it was.
    if (n >= 4 && std::strcmp(output + n - 4, ".tvs") == 0) {
      std::fprintf(stderr, "Encoding over a tvs file %s ?\n", output);
      return 0;
    }
  }
  std::fprintf(stderr, "encode tvs %s to %s\n", show(input), show(output));

  qel_file_desc* in = qel_createFileDesc(nullptr);
  qel_file_desc* out = qel_createFileDesc(nullptr);
  if (output != nullptr) {
    const std::size_t n = std::strlen(output);
    char cwd[kMaxPath + 1];
    // The folder, the slash and the name together may take 255 characters. For out.dvs, n is 7 and
    // getcwd gets 248 bytes, so the folder may have 247 characters, and 247 + 1 + 7 is 255. The
    // first test runs before the subtraction, which is unsigned and would wrap for a name longer
    // than 255.
    if (n + 1 >= kMaxPath || getcwd(cwd, kMaxPath - n) == nullptr) {
      qel_deleteFileDesc(in);
      qel_deleteFileDesc(out);
      return -1;
    }
    // The full path is built for the message; the file itself is opened later under the name as
    // given.
    std::string full = std::string(cwd) + "/" + output;
    std::fprintf(stderr, "open dvsfile %s\n", full.c_str());
  }
  if (reloadPath != nullptr) reloadTables(reloadPath);

  qel_trace_handler* trace = qel_createTraceHandler(0, 0, debug, 0);
  qel_stream* os = qel_new_instruction_stream(signature, trace);
  // Every end, early or normal, releases what was made.
  auto release = [&] {
    qel_deleteStream(os);
    qel_deleteFileDesc(in);
    qel_deleteFileDesc(out);
    qel_deleteTraceHandler(trace);
  };
  std::fprintf(stderr, "STREAM: Alloc'd os, os->start at %p ,%p\n", static_cast<void*>(os),
               os != nullptr ? static_cast<void*>(os->start) : nullptr);
  std::fprintf(stderr, "----ENCODE----\n");
  if (input != nullptr) {
    qel_setFileDescName(in, input);
    if (!qel_openFileDesc(in, 5)) {
      std::fprintf(stderr, "Could not open file %s\n", input);
      release();
      // The shell sees -8 as 248, the low byte of the status.
      return -8;
    }
  }
  qel_buffer* buffer = qel_read_buffer(in);
  if (buffer == nullptr) {
    std::fprintf(stderr, "Could not read file %s\n", show(input));
    release();
    return -8;
  }
  buffer->flags = debug;
  qel_encoding* encoding = qel_prepareEncoding(os, 1, input);
  if (encoding == nullptr) {
    std::fprintf(stderr, "Could not allocate handle\n");
    qel_deleteBuffer(buffer);
    release();
    return -8;
  }
  // Runs from last to first, so a definition may use names from -S options given after it. The
  // user-variable flag is set just around each definition, so the deck itself is encoded without
  // it.
  for (auto it = definitions.rbegin(); it != definitions.rend(); ++it) {
    qel_stream* text = qel_createStreamFromBuffer(it->c_str(), unsigned(it->size()));
    qel_token* token = qel_NextToken(text, encoding, 0, 0);
    encoding->flags |= QEL_ENC_USER_VARIABLE;
    (void)qel_encodeInstruction(text, encoding, token);
    encoding->flags &= ~QEL_ENC_USER_VARIABLE;
    qel_deleteStream(text);
  }
  const int valid = qel_encodeBufferIH(encoding, buffer);
  qel_deleteBuffer(buffer);
  if (valid) {
    // The output is opened (and truncated) only now, so an invalid deck leaves an existing
    // output file as it was.
    if (output != nullptr) {
      qel_setFileDescName(out, output);
      (void)qel_openFileDesc(out, 2);
    }
    (void)qel_sendStream(os, out);
  } else {
    std::fprintf(stderr, "Could not generate dvs, invalid instruction stream\n");
  }
  // An invalid deck also ends here with exit status 0, so callers have to look at stderr or the
  // output file to tell. The encoding was prepared on os and is therefore deleted before release()
  // frees the stream.
  qel_deleteEncoding(encoding);
  qel_TraceHandlerShow(trace);
  release();
  return 0;
}
