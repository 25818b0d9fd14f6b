#include "platform/sr/sr_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "platform/cu/env.h"
#include "platform/sr/byte_io.h"
#include "platform/sr/sr_error.h"

namespace zq::sr {

namespace {

std::mutex gOpenMu;
std::map<std::string, std::weak_ptr<Registry>>& openRegistries() {
  static std::map<std::string, std::weak_ptr<Registry>> m;
  return m;
}

uint32_t headerCrc(const void* data, size_t length) {
  ByteReader r(static_cast<const uint8_t*>(data) + 32, length - 32);
  return r.u32();
}

// Moves a damaged database file and its log files out of the way; the new name.
std::string setAside(const std::string& path) {
  std::time_t now = static_cast<std::time_t>(env::wallSeconds());
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::gmtime(&now));
  std::string aside = path + ".damaged-" + stamp;
  for (int k = 2; std::filesystem::exists(aside); ++k) aside = path + ".damaged-" + stamp + "-" + std::to_string(k);
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) throw StoreError("cannot set the damaged registry " + path + " aside: " + ec.message());
  for (const char* log : {"-wal", "-shm"}) std::filesystem::rename(path + log, aside + log, ec);
  return aside;
}

}  // namespace

std::shared_ptr<Registry> Registry::open(const std::string& dbPath) {
  std::string key = std::filesystem::absolute(dbPath).lexically_normal().string();
  std::lock_guard lk(gOpenMu);
  auto& m = openRegistries();
  if (auto r = m[key].lock()) return r;
  std::error_code ec;
  // The registry holds every application's commands and users: its owner's alone.
  const std::filesystem::path folder = std::filesystem::path(key).parent_path();
  std::filesystem::create_directories(folder, ec);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  std::shared_ptr<Registry> r;
  std::string marker = key + ".set-aside";
  try {
    r.reset(new Registry(key));
    std::ifstream in(marker);
    std::getline(in, r->setAsideAs_);
  } catch (const DamagedStoreError& e) {
    std::string aside = setAside(key);
    std::fprintf(stderr, "registry %s is damaged (%s): set aside as %s; it starts empty\n", key.c_str(), e.what(),
                 aside.c_str());
    std::fflush(stderr);
    r.reset(new Registry(key));
    r->setAsideAs_ = aside;
    std::ofstream(marker, std::ios::trunc) << aside << "\n";
  }
  m[key] = r;
  return r;
}

std::string Registry::setAsideAs() {
  std::lock_guard lk(mu_);
  return setAsideAs_;
}

void Registry::restored() {
  std::lock_guard lk(mu_);
  if (setAsideAs_.empty()) return;
  setAsideAs_.clear();
  std::error_code ec;
  std::filesystem::remove(path() + ".set-aside", ec);
}

std::string Registry::setAsideNow() {
  std::lock_guard lk(mu_);
  if (!setAsideAs_.empty() && !std::filesystem::exists(path())) return setAsideAs_;
  setAsideAs_ = setAside(path());
  std::ofstream(path() + ".set-aside", std::ios::trunc) << setAsideAs_ << "\n";
  return setAsideAs_;
}

Registry::Registry(const std::string& dbPath) : store_(std::make_unique<SrStore>(dbPath)) {}

Registry::~Registry() = default;

void Registry::record(Change c) {
  std::lock_guard lk(mu_);
  collected_.push_back(std::move(c));
}

size_t Registry::collectedCount() {
  std::lock_guard lk(mu_);
  return collected_.size();
}

const Bytes* Registry::takeUpdates() {
  std::lock_guard lk(mu_);
  if (collected_.empty()) {
    // Asked again while the last block is still being carried: the same block.
    for (auto it = inFlight_.rbegin(); it != inFlight_.rend(); ++it) {
      if (!it->finished) return &it->bytes;
    }
    return nullptr;
  }
  Block b;
  b.kind = BlockKind::DELTA;
  b.baseVersion = store_->committedVersion();
  b.targetVersion = b.baseVersion + 1;
  b.changes = std::move(collected_);
  collected_.clear();
  inFlight_.push_back(InFlight{encodeBlock(b), false});
  return &inFlight_.back().bytes;
}

void Registry::clearUpdates() {
  std::lock_guard lk(mu_);
  // A block whose commit or abort is done is dropped, keeping what was recorded since it was
  // taken; without one the collected changes go. A block still being carried is never freed
  // here: the message that carries it points into it.
  size_t before = inFlight_.size();
  inFlight_.remove_if([](const InFlight& f) { return f.finished; });
  if (inFlight_.size() == before) collected_.clear();
}

Bytes Registry::buildFull(const std::vector<std::string>& tables) {
  std::lock_guard lk(mu_);
  Block b;
  b.kind = BlockKind::FULL;
  b.baseVersion = b.targetVersion = store_->committedVersion();
  b.replacedTables = tables;
  for (const auto& t : tables) {
    for (auto& row : store_->rows(t)) {
      Change c{ChangeOp::PUT_ROW, t, row.key, {}};
      for (auto& [col, val] : row.cells) c.cells.push_back(Cell{col, val});
      b.changes.push_back(std::move(c));
    }
  }
  return encodeBlock(b);
}

// Stages one change and says what it did. Existence is read inside the staging transaction, so
// earlier changes of the same block count.
std::optional<CommitEvent> Registry::applyChange(const Change& c) {
  bool present = store_->rowExistsStaged(c.table, c.key);
  std::map<std::string, Bytes> cells;
  for (const auto& cell : c.cells) cells[cell.column] = cell.value;
  switch (c.op) {
    case ChangeOp::PUT_ROW:
      if (present) store_->deleteRow(c.table, c.key);
      store_->putCells(c.table, c.key, cells);
      return CommitEvent{present ? CommitEvent::ROW_CHANGED : CommitEvent::ROW_ADDED, c.table,
                         c.key, c.cells};
    case ChangeOp::UPDATE_ROW:
      // A resource row deleted earlier (on every node alike) stays deleted; a class row is made.
      if (!present && !c.key.empty()) return std::nullopt;
      store_->putCells(c.table, c.key, cells);
      return CommitEvent{CommitEvent::ROW_CHANGED, c.table, c.key, c.cells};
    case ChangeOp::DELETE_ROW:
      if (!present) return std::nullopt;
      store_->deleteRow(c.table, c.key);
      return CommitEvent{CommitEvent::ROW_DELETED, c.table, c.key, {}};
  }
  return std::nullopt;
}

// Stages a whole block; returns the row changes it makes. A full block's rows that it does not
// bring back are reported first, as deleted; those it brings back count as changed.
std::vector<CommitEvent> Registry::stage(const Block& b) {
  std::map<std::string, std::set<Bytes>> before;
  for (const auto& t : b.replacedTables) {
    auto keys = store_->keysStaged(t);
    before[t] = std::set<Bytes>(keys.begin(), keys.end());
    store_->clearTable(t);
  }
  std::vector<CommitEvent> events;
  for (const auto& c : b.changes) {
    std::optional<CommitEvent> ev = applyChange(c);
    if (!ev) continue;
    auto bt = before.find(c.table);
    if (bt != before.end() && bt->second.erase(c.key) > 0 && ev->kind == CommitEvent::ROW_ADDED) {
      ev->kind = CommitEvent::ROW_CHANGED;
    }
    events.push_back(std::move(*ev));
  }
  std::vector<CommitEvent> gone;
  for (const auto& [t, keys] : before) {
    for (const auto& k : keys) gone.push_back({CommitEvent::ROW_DELETED, t, k, {}});
  }
  gone.insert(gone.end(), std::make_move_iterator(events.begin()),
              std::make_move_iterator(events.end()));
  return gone;
}

void Registry::apply(const void* data, size_t length) {
  Block b = decodeBlock(data, length);
  std::lock_guard lk(mu_);
  if (applied_) throw RegistryError(RegistryError::WRONG_STATE, "a block is already applied and not committed");
  uint64_t committed = store_->committedVersion();
  if (b.kind == BlockKind::DELTA && b.targetVersion <= committed) {
    throw RegistryError(RegistryError::OLD_BLOCK, "change block of version " + std::to_string(b.targetVersion) +
                        " is not newer than the committed version " + std::to_string(committed));
  }
  if (b.kind == BlockKind::DELTA && b.baseVersion != committed) {
    // The daemons compare versions themselves; a gap is worth a line, not a refusal.
    srTrace(2, 1, "registry %s: delta block from version %llu applied at version %llu",
            path().c_str(), static_cast<unsigned long long>(b.baseVersion),
            static_cast<unsigned long long>(committed));
  }
  auto a = std::make_unique<Applied>();
  a->target = b.targetVersion;
  a->crc = headerCrc(data, length);
  a->length = length;
  store_->begin();
  try {
    a->events = stage(b);
  } catch (...) {
    store_->rollback();
    throw;
  }
  applied_ = std::move(a);
}

void Registry::markFinished(const void* data, size_t length) {
  for (auto& f : inFlight_) {
    if (f.bytes.size() == length && (f.bytes.data() == data ||
                                     std::memcmp(f.bytes.data(), data, length) == 0)) {
      f.finished = true;
    }
  }
}

void Registry::commit(const void* data, size_t length) {
  std::vector<CommitEvent> events;
  std::vector<CommitListener> listeners;
  {
    std::lock_guard lk(mu_);
    if (!applied_) throw RegistryError(RegistryError::WRONG_STATE, "no applied block to commit");
    if (data == nullptr || length != applied_->length || length < kBlockHeaderSize ||
        headerCrc(data, length) != applied_->crc) {
      throw RegistryError(RegistryError::WRONG_STATE, "the block to commit is not the applied block");
    }
    store_->commit(applied_->target);
    events = std::move(applied_->events);
    applied_.reset();
    markFinished(data, length);
    for (auto& [id, l] : listeners_) listeners.push_back(l);
  }
  if (events.empty()) return;
  // The commit is durable by now: a listener that fails must not make it look failed.
  for (auto& l : listeners) {
    try {
      l(events);
    } catch (const std::exception&) {
    }
  }
}

void Registry::abort() {
  std::lock_guard lk(mu_);
  if (!applied_) {
    // A failed apply leaves nothing to undo, but the block it came from is done with.
    for (auto& f : inFlight_) f.finished = true;
    return;
  }
  store_->rollback();
  applied_.reset();
  for (auto& f : inFlight_) f.finished = true;
}

void Registry::writeDirect(const std::string& table, const Bytes& key,
                           const std::map<std::string, Bytes>& cells) {
  std::lock_guard lk(mu_);
  if (applied_) throw RegistryError(RegistryError::WRONG_STATE, "a block is applied and not committed");
  uint64_t v = store_->committedVersion();
  store_->begin();
  try {
    store_->putCells(table, key, cells);
  } catch (...) {
    store_->rollback();
    throw;
  }
  store_->commit(v);
}

uint64_t Registry::committedVersion() { return store_->committedVersion(); }

uint64_t Registry::appliedVersion() {
  std::lock_guard lk(mu_);
  return applied_ ? applied_->target : store_->committedVersion();
}

bool Registry::hasApplied() {
  std::lock_guard lk(mu_);
  return applied_ != nullptr;
}

void Registry::mount() {
  std::lock_guard lk(mu_);
  ++mounts_;
}

void Registry::unmount() {
  std::lock_guard lk(mu_);
  if (mounts_ > 0) --mounts_;
}

int Registry::mountCount() {
  std::lock_guard lk(mu_);
  return mounts_;
}

int Registry::addCommitListener(CommitListener l) {
  std::lock_guard lk(mu_);
  int id = nextListener_++;
  listeners_.emplace_back(id, std::move(l));
  return id;
}

void Registry::removeCommitListener(int id) {
  std::lock_guard lk(mu_);
  std::erase_if(listeners_, [id](const auto& p) { return p.first == id; });
}

}  // namespace zq::sr
