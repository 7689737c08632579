#include "tree_walk.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "name_pattern.h"

namespace quillmark::tool {
namespace {

bool AnyMatches(const std::vector<std::string>& patterns, const std::string& name) {
  const bool foldCase = NamesIgnoreCase();
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return NameMatches(pattern, name, foldCase); });
}

// One walk from a directory given by name. A stack of open directories,
// each with its sorted entries and the next one to visit: no recursion, so
// a deep tree costs memory, not the thread's stack.
class TreeWalk {
 public:
  TreeWalk(const WalkOptions& options, std::vector<WalkedName>& names)
      : m_options(options), m_names(names) {}

  void Walk(const std::string& root);

 private:
  struct Level {
    WalkDirectory directory;
    std::string path;
    std::shared_ptr<const WalkedDirectory> walked;  // when files are opened below it
    std::vector<DirectoryEntry> entries;
    std::size_t next = 0;
  };

  void Enter(WalkDirectory directory, std::string path, std::shared_ptr<const WalkedDirectory> parent,
             const std::string& name);
  void Visit(DirectoryEntry entry, const Level& level);
  void EnterBelow(const Level& parent, const std::string& name, std::string path);
  bool OnStartFileSystem(const WalkDirectory& directory, const std::string& path);
  void Fail(const std::string& path, const WalkFault& fault, Changed changed = Changed::nothing);
  // Gives back the descriptors of every level but the one the walk is in.
  bool ReleaseLevelsAbove();
  bool Wanted(const std::string& name) const {
    return (m_options.include.empty() || AnyMatches(m_options.include, name)) &&
           !AnyMatches(m_options.exclude, name);
  }

  const WalkOptions& m_options;
  std::vector<WalkedName>& m_names;
  std::vector<Level> m_levels;
  std::uint64_t m_fileSystem = 0;
};

void TreeWalk::Walk(const std::string& root) {
  WalkDirectory top;
  WalkFault fault;
  if (!top.Open(root, fault)) return Fail(root, fault);
  if (m_options.oneFileSystem && !top.FileSystem(m_fileSystem, fault)) return Fail(root, fault);
  Enter(std::move(top), root, nullptr, root);
  while (!m_levels.empty()) {
    Level& level = m_levels.back();
    if (level.next == level.entries.size()) {
      m_levels.pop_back();
      continue;
    }
    // Visit may push a level, which moves this one: nothing of it is used after.
    DirectoryEntry entry = std::move(level.entries[level.next++]);
    Visit(std::move(entry), level);
  }
}

// `name` is the directory's name in `parent` (for the start, the name given).
void TreeWalk::Enter(WalkDirectory directory, std::string path,
                     std::shared_ptr<const WalkedDirectory> parent, const std::string& name) {
  Level level{std::move(directory), std::move(path), nullptr, {}, 0};
  WalkFault fault;
  if (OpensBelowDirectories()) {
    FileIdentity identity;
    if (!level.directory.Identity(identity, fault)) return Fail(level.path, fault);
    level.walked = std::make_shared<const WalkedDirectory>(WalkedDirectory{std::move(parent), name, identity});
  }
  if (!level.directory.List(level.entries, fault)) return Fail(level.path, fault);
  std::sort(level.entries.begin(), level.entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  m_levels.push_back(std::move(level));
}

void TreeWalk::Visit(DirectoryEntry entry, const Level& level) {
  const std::string& directoryPath = level.path;
  switch (entry.kind) {
    case EntryKind::file:
      if (Wanted(entry.name)) {
        std::string path = JoinPath(directoryPath, entry.name);
        const std::size_t nameAt = path.size() - entry.name.size();
        m_names.push_back({std::move(path), {}, level.walked, {}, nameAt, Changed::nothing});
      }
      break;
    case EntryKind::directory:
      if (!AnyMatches(m_options.excludeDir, entry.name)) {
        EnterBelow(m_levels.back(), entry.name, JoinPath(directoryPath, entry.name));
      }
      break;
    case EntryKind::unnamable:
      Fail(JoinPath(directoryPath, entry.name), WalkFault{Status::bad_path, 0});
      break;
    case EntryKind::other:
      break;  // links, devices, pipes, sockets: not what the tool works on
  }
}

void TreeWalk::EnterBelow(const Level& parent, const std::string& name, std::string path) {
  WalkDirectory child;
  WalkFault fault;
  bool opened = parent.directory.OpenEntry(name, child, fault);
  // Out of descriptors in a deep tree: the levels above give theirs back,
  // each to be opened again when the walk comes back to it, and the open
  // is tried again.
  if (!opened && IsOutOfDescriptorsError(fault.osError) && ReleaseLevelsAbove()) {
    fault = WalkFault{};
    opened = parent.directory.OpenEntry(name, child, fault);
  }
  if (!opened) {
    // A directory above that changed while it was given back leaves this
    // one, and all below it, out: it is not the one the walk entered.
    if (fault.status != Status::ok) Fail(path, fault, IsReplacedEntryError(fault.osError) ? Changed::directory
                                                                                          : Changed::nothing);
    return;
  }
  if (m_options.oneFileSystem && !OnStartFileSystem(child, path)) return;
  Enter(std::move(child), std::move(path), parent.walked, name);
}

// Whether `directory` is on the file system the walk started on; a
// directory whose file system cannot be told fails.
bool TreeWalk::OnStartFileSystem(const WalkDirectory& directory, const std::string& path) {
  std::uint64_t id = 0;
  WalkFault fault;
  if (!directory.FileSystem(id, fault)) {
    Fail(path, fault);
    return false;
  }
  return id == m_fileSystem;
}

void TreeWalk::Fail(const std::string& path, const WalkFault& fault, Changed changed) {
  WalkedName name = WalkedName::AsGiven(path, fault);
  name.changed = changed;
  m_names.push_back(std::move(name));
}

bool TreeWalk::ReleaseLevelsAbove() {
  bool any = false;
  for (std::size_t i = 0; i + 1 < m_levels.size(); ++i) any = m_levels[i].directory.Release() || any;
  return any;
}

}  // namespace

// Names a thread takes at a time when it looks up the files the walk found.
constexpr std::size_t kIdentifyChunk = 64;

// The identity of every file found below a directory, on up to `jobs`
// threads (each with directories of its own opened again), as the batch
// looked names up before the walk opened them below their directories.
// A name the look-up finds to be what the walk leaves out is taken out.
void IdentifyFound(std::vector<WalkedName>& names, unsigned jobs) {
  std::atomic<std::size_t> next{0};
  std::vector<char> leftOut(names.size(), 0);  // one element per name: each thread writes its own
  auto identify = [&] {
    for (std::size_t start; (start = next.fetch_add(kIdentifyChunk)) < names.size();) {
      const std::size_t end = std::min(start + kIdentifyChunk, names.size());
      for (std::size_t i = start; i < end; ++i) {
        WalkedName& name = names[i];
        if (name.directory == nullptr || !name.fault.ok()) continue;
        try {
          if (!IdentityBelow(name.directory, name.EntryName(), name.identity, name.fault, name.changed) &&
              name.fault.ok()) {
            leftOut[i] = 1;
          }
        } catch (const std::bad_alloc&) {
          name.fault = WalkFault{Status::out_of_memory, 0};
        }
      }
    }
  };
  const std::size_t wanted = std::min<std::size_t>(jobs, (names.size() + kIdentifyChunk - 1) / kIdentifyChunk);
  WorkerThreads threads(wanted > 1 ? wanted - 1 : 0, [&] {
    GiveThreadItsOwnDescriptors();
    identify();
  });
  identify();  // this thread too; all of it, if no thread could be started
  threads.JoinAll();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (leftOut[i] != 0) continue;
    if (kept != i) names[kept] = std::move(names[i]);
    ++kept;
  }
  names.erase(names.begin() + static_cast<std::ptrdiff_t>(kept), names.end());
  // The work opens the directories again when it comes to them, on this
  // thread as on new ones, not through what the look-up kept open.
  CloseWalkedDirectories();
}

std::vector<WalkedName> ExpandNames(std::vector<std::string> names, const WalkOptions& options,
                                    unsigned jobs) {
  std::vector<WalkedName> expanded;
  expanded.reserve(names.size());
  TreeWalk walk(options, expanded);
  for (std::string& name : names) {
    // A name with a zero byte would be looked up by its first part only.
    if (options.recursive && name.find('\0') == std::string::npos && IsDirectory(name)) {
      walk.Walk(name);
    } else {
      expanded.push_back(WalkedName::AsGiven(std::move(name)));
    }
  }
  if (options.recursive && OpensBelowDirectories()) IdentifyFound(expanded, jobs);
  return expanded;
}

}  // namespace quillmark::tool
