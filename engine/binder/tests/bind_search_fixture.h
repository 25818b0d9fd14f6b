// Test support of the binder's search steps: a problem made straight from table entries (no
// expansion, no culling) with its constraint rows, option tables and options added by hand in
// the order given, and the search's lines of the work item's history.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_discovery.h"
#include "engine/binder/qel_bind_index.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_options.h"
#include "engine/binder/qel_bind_prefer.h"
#include "engine/binder/tests/bind_engine_fixture.h"
#include "engine/binder/tests/bind_fixture.h"

constexpr uint32_t kFixed = NATURE_FIXED | NATURE_BINDABLE;
constexpr uint32_t kFloating = NATURE_FLOATING | NATURE_BINDABLE;
constexpr uint32_t kEquivalency = NATURE_EQUIVALENCY | NATURE_BINDABLE;
constexpr uint32_t kConcurrent = NATURE_CONCURRENT | NATURE_BINDABLE;

struct HandProblem {
  explicit HandProblem(std::initializer_list<resource_structure*> resources, uint32_t traceLevel = 0) {
    bp = new_bp(traceLevel, true);
    for (resource_structure* r : resources) EXPECT_EQ(addRes(bp, r), 1);
    EXPECT_EQ(setup_constraints(bp), 1);
  }
  ~HandProblem() { free_bp(bp); }
  HandProblem(const HandProblem&) = delete;
  HandProblem& operator=(const HandProblem&) = delete;

  int32_t index(const resource_structure* r) const { return problem_entry(bp, r)->master_index; }
  // A table of the resource, appended to the problem's list.
  option_table_structure* table(resource_structure* r, QEL_BOOL unique = 1, int32_t instances = 1) {
    option_table_structure* ot = new_ot(bp, index(r));
    ot->unique = unique;
    ot->instances = instances;
    ot->owner = bp;
    option_table_structure** at = &bp->opt;
    while (*at) at = &(*at)->next;
    *at = ot;
    return ot;
  }
  // An option appended to the table.
  option_structure* option(option_table_structure* ot, resource_structure* res, resource_structure* loc,
                           uint32_t state = 0) {
    option_structure* od = new_od(res, loc);
    od->option_state = state;
    option_structure** at = &ot->options;
    while (*at) at = &(*at)->next;
    *at = od;
    ++ot->total_options;
    return od;
  }

  binding_problem_structure* bp = nullptr;
};

// Scripted draws of the binder's random choices while the object lives; every draw is
// recorded, and a draw past the script gives 0.
struct ScriptedDraws {
  explicit ScriptedDraws(std::vector<int> script) {
    cv_script = std::move(script);
    cv_calls = 0;
    set_binder_rand(&next);
  }
  ~ScriptedDraws() { set_binder_rand(nullptr); }
  static int next() {
    const std::size_t i = std::size_t(cv_calls++);
    return i < cv_script.size() ? cv_script[i] : 0;
  }
  static inline std::vector<int> cv_script;
  static inline int cv_calls = 0;
};

// The binder's fixture with an engine, so that lines reach the history.
class BindSearchTest : public BindEngineFixture {
 protected:
  // The binder lines recorded since the last call.
  std::vector<std::string> newLines() {
    std::vector<std::string> all = binderLines();
    std::vector<std::string> out(all.begin() + std::min<std::ptrdiff_t>(std::ptrdiff_t(iv_seen), std::ptrdiff_t(all.size())),
                                 all.end());
    iv_seen = all.size();
    return out;
  }
  static bool has(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  // The explanation of a resource: the binder lines of the history that name it (as a whole
  // name: "A" is not named in "A1" or "G/A").
  std::vector<std::string> explanation(const std::string& name) {
    auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/'; };
    std::vector<std::string> out;
    for (const std::string& line : binderLines()) {
      for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
        const bool starts = at == 0 || !wordChar(line[at - 1]);
        const bool ends = at + name.size() == line.size() || !wordChar(line[at + name.size()]);
        if (starts && ends) {
          out.push_back(line);
          break;
        }
      }
    }
    return out;
  }
  // True when the lines hold the texts in this order (other lines between them).
  static bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
    auto at = lines.begin();
    for (const std::string& text : texts) {
      at = std::find(at, lines.end(), text);
      if (at == lines.end()) return false;
      ++at;
    }
    return true;
  }

 private:
  std::size_t iv_seen = 0;
};

// Passes of small problems over floating resources: nodes N1..N3; the floating F, G and H each
// select one constituent on each node (F1 on N1, ...), listed N1, N2, N3 in their tables.
class BindPassTest : public BindSearchTest {
 protected:
  void SetUp() override { populate(t); }
  static void populate(BindTable& table) {
    table.addAll("N1 N2 N3", NATURE_NODE);
    for (const char* s : {"F", "G", "H"}) {
      table.add(s, kFloating);
      for (int n = 1; n <= 3; ++n) {
        const std::string c = s + std::to_string(n);
        table.add(c, NATURE_FIXED);
        table.links(c + " RunsOn N" + std::to_string(n) + "; " + s + " Selects " + c);
      }
    }
  }
  resource_structure* r(const std::string& name) { return t.at(name); }
  // A pass of the problem (options built, contributions reset) with every resource in
  // constraint subgroup 1 (collocated when `collocated`).
  std::unique_ptr<HandProblem> pass(std::initializer_list<resource_structure*> resources, bool collocated) {
    auto p = std::make_unique<HandProblem>(resources);
    EXPECT_EQ(build_options(p->bp), 1);
    EXPECT_EQ(setup_contributions(p->bp), 1);
    EXPECT_EQ(reset_contributions(p->bp), 1);
    for (resource_structure* res : resources) problem_entry(p->bp, res)->const_subgroup = 1;
    p->bp->num_csg = 2;
    p->bp->num_ccsg = collocated ? 2 : 1;
    return p;
  }
  static option_structure* on(resource_structure* res, const char* node) {
    for (option_structure* od = res->option->options; od; od = od->next) {
      if (std::string(od->location->name) == node) return od;
    }
    return nullptr;
  }
  // "R@N" of every bound option of the resources.
  static std::string bound(std::initializer_list<resource_structure*> resources) {
    std::string out;
    for (resource_structure* res : resources) {
      for (option_structure* od = res->option->options; od; od = od->next) {
        if (od->option_state & OPTION_BIND_HERE) out += std::string(out.empty() ? "" : " ") + od->resource->name + "@" + od->location->name;
      }
    }
    return out;
  }
  BindTable t;
};

