// deckdec: decodes a data vector and dumps its tables and procedures, or writes it back in the
// text form (-s).
#include <cstdio>
#include <cstring>

#include "platform/cu/program_info.h"
#include "tarnwick/tarnwick.h"

namespace {

constexpr const char* kUsage =
    "Usage: deckdec [-d][-e][-t][-s] <dvsfile>\n"
    " use -e(vent)  to decode event tables,\n"
    "     -t(erse)  to terse the output,\n"
    "     -X(erse)  to extract the output,\n"
    "     -s(ource) to decode into tvs format and\n"
    "     -d(ebug)  to enable debugging \n"
    "     -D(ebug)  to switch off buffer\n"
    "     -F(ile)   to use the .txt controlling the decoder\n"
    "     --version to print the release\n";

void usage() { std::fputs(kUsage, stdout); }

// Drops the current tables and loads replacements from fixed names in the current folder. The two
// _l tables are set to null once destroyed, so that no later lookup or reload follows a freed
// pointer. It has to run before the vector is decoded, since the names come from these tables.
void reloadTables() {
  qel_hash_destroy(var_htab);
  qel_hash_destroy(var_htab_l);
  qel_hash_destroy(inst_htab);
  qel_hash_destroy(inst_htab_l);
  var_htab = qel_create_varpool("./linconst.txt");
  var_htab_l = nullptr;
  inst_htab = qel_create_instpool("./instdesc.txt", "./cinstdesc.txt");
  inst_htab_l = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (zq::cu::answerInfoOption(argc, argv, "deckdec", kUsage)) return 0;
  unsigned debug = 0x10, terse = 0, eventTables = 0;
  bool extract = false, reload = false;
  int k = 1;
  for (; k < argc && argv[k][0] == '-'; ++k) {
    // An argument that is not exactly a dash and one letter is passed over, so joined options such
    // as -st set nothing. A lone dash is passed over too.
    if (std::strlen(argv[k]) != 2) continue;
    switch (argv[k][1]) {
      case 'h': usage(); return 0;
      // Sets each bit but 0x01000000, the one that -D sets, so full tracing does not switch
      // buffering off by itself.
      case 'd': debug |= 0xFEFFFFFF; break;
      case 'D': debug |= QEL_TRACE_UNBUFFERED; break;
      case 'e': eventTables = ~0u; break;
      case 'X': extract = true; break;
      case 't': terse |= QEL_TERSE; break;
      case 's': terse |= QEL_TERSE_SOURCE; break;
      case 'F': reload = true; break;
      default: break;
    }
  }
  // Without a name the descriptor stays unnamed and unopened, and the read below takes standard
  // input.
  const char* name = k < argc ? argv[k] : nullptr;
  std::fprintf(stderr, "----DECODE %s\n", name != nullptr ? name : "(null)");
  qel_file_desc* in = qel_createFileDesc(nullptr);
  if (name != nullptr) {
    qel_setFileDescName(in, name);
    if (!qel_openFileDesc(in, 1)) {
      std::fprintf(stderr, "dvs file %s does not exist.\n", name);
      qel_deleteFileDesc(in);
      return 8;
    }
  }
  if (reload) reloadTables();
  qel_buffer* buffer = qel_read_buffer(in);
  qel_trace_handler* trace = qel_createTraceHandler(0, 0, debug, terse);
  qel_cstream* decoded = buffer != nullptr ? qel_preprocessStream(buffer->start, buffer->length, trace)
                                           : nullptr;
  if (decoded != nullptr) {
    qel_stream* out = nullptr;
    if (extract) {
      out = qel_createStream(100);
      // Nothing has been written yet, so this first size is 0; the second one below gives the
      // bytes collected by the walk.
      std::printf("\n\n\n\nSize is %x\n\n\n", unsigned(out->end - out->start));
    }
    int result = 0;
    if (decoded->nTables > 0) result = qel_walk_through(decoded, out, eventTables, decoded->nTables);
    if (decoded->nProcedures > 0) result = qel_walk_throughI(decoded, out);
    if (out != nullptr) {
      const unsigned size = unsigned(out->end - out->start);
      std::printf("\n\n\n\n\nSize is %x\n\n\n", size);
      std::fwrite(out->start, 1, size, stdout);
      qel_deleteStream(out);
    }
    qel_deleteCStream(decoded);
    if (result != 0) std::printf("ERROR in walk_through\n");
  }
  // Empties stdio's buffer first, so the decoded text goes out ahead of whatever the trace shows.
  std::fflush(stdout);
  qel_deleteBuffer(buffer);
  qel_TraceHandlerShow(trace);
  qel_deleteTraceHandler(trace);
  qel_deleteFileDesc(in);
  return 0;
}
