// Updates from releases that offer binary patches: a patch replaces the chunks of a
// changed file when it is smaller, and anything wrong with it falls back to chunks.
#include "updater/pipeline/patches.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "format/blake3_hash.h"
#include "format/manifest.h"
#include "format/node_files.h"
#include "platform/files.h"
#include "tests/support/release_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"
#include "tests/updater/log_capture.h"
#include "updater/base/locations.h"
#include "updater/pipeline/assembly.h"
#include "updater/pipeline/update_run.h"

namespace upd::engine {
namespace {

using test::files_below;
using test::read_text;
using test::seeded_bytes;
using test::TreeSpec;

std::string joined(const test::LogCapture& log) {
  std::string text;
  for (const auto& line : log.lines()) text += line + "\n";
  return text;
}

class PatchesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    releases_.publish("stable", 1, "1.0.0", build1_);
    releases_.publish("stable", 2, "1.1.0", build2_, [](publisher::ReleaseOptions& o) { o.patch_builds = 3; });
    installed_ = manifest_of(1);
    target_ = manifest_of(2);
    test::make_tree(install_, build1_);
  }
  format::Manifest manifest_of(std::uint64_t build) {
    auto m = format::manifest_from_json(read_text(dir_ / fmt::format("node/stable/manifest-{}-win32-x64.json", build)));
    EXPECT_TRUE(m);
    return *m;
  }
  format::FileEntry& app() {
    for (auto& f : target_.files)
      if (f.path == "app.bin") return f;
    throw std::runtime_error("no app.bin");
  }
  std::set<std::string> requested(std::string_view prefix) const {
    std::set<std::string> paths;
    for (const auto& r : node_.requests())
      if (r.path.starts_with(prefix)) paths.insert(r.path);
    return paths;
  }
  Result<void> update(const DownloadOptions& options = {}) {
    return run_update(target_, install_, &installed_, nodes_, options, {});
  }

  test::TempDir dir_;
  test::TestNode node_{dir_ / "node"};
  test::ReleaseFixture releases_{dir_ / "node"};
  NodeSet nodes_{{node_.base_url()}};
  fs::path install_ = dir_ / "install";
  // A rebuilt binary: a few bytes differ in every chunk, so no chunk is reused.
  const std::string old_app_ = seeded_bytes(3'000'000, 1);
  TreeSpec build1_{{"quolatalk.exe", "exe"}, {"app.bin", old_app_}, {"same.txt", "unchanged"},
                   {"other.bin", seeded_bytes(300'000, 2)}};
  TreeSpec build2_ = [this] {
    TreeSpec t = build1_;
    for (std::size_t at = 5000; at < t["app.bin"].size(); at += 120'000) t["app.bin"][at] ^= 0x11;
    t["other.bin"] = seeded_bytes(300'000, 3);  // new content: its patch would not pay
    t["new.bin"] = seeded_bytes(100'000, 4);
    return t;
  }();
  format::Manifest installed_, target_;
};

TEST_F(PatchesTest, PublisherOffersAPatchOnlyWhereItPays) {
  EXPECT_EQ(app().patches.size(), 1u);
  EXPECT_EQ(app().patches.at(0).from, format::blake3_hex(old_app_));
  for (const auto& f : target_.files) {
    if (f.path != "app.bin") {
      EXPECT_TRUE(f.patches.empty()) << f.path;
    }
  }
  EXPECT_EQ(read_text(dir_ / "node" / format::patch_path(app().patches[0].hash)).size(), app().patches[0].size);
}

TEST_F(PatchesTest, PlanUsesAPatchWhenItIsSmallerThanTheChunksItSaves) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::size_t patches;
  } cases[] = {
      {"chunks to download", [] {}, 1},
      {"chunks already cached",
       [&] {
         fs::create_directories(chunk_store_dir(install_));
         fs::copy(dir_ / "node/chunks", chunk_store_dir(install_), fs::copy_options::recursive);
       },
       0},
      {"another file on disk", [&] { test::write_text(install_ / "app.bin", "something else"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::remove_tree(install_);
    test::make_tree(install_, build1_);
    c.prepare();
    auto store = format::ChunkStore::open(chunk_store_dir(install_));
    ASSERT_TRUE(store);
    const auto plan = plan_update(target_.files, install_, &installed_, &*store);
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_EQ(plan->patches.size(), c.patches);
    if (c.patches == 0) {
      EXPECT_EQ(plan_summary(*plan).find("patches"), std::string::npos);
      continue;
    }
    EXPECT_EQ(plan->patches[0].path, "app.bin");
    EXPECT_EQ(plan->patch_bytes, app().patches[0].size);
    // Only the other files' chunks are left to download.
    for (const auto& chunk : plan->download)
      for (const auto& own : app().chunks) EXPECT_NE(chunk.hash, own.hash);
    EXPECT_NE(plan_summary(*plan).find(fmt::format("; patches 1 ({:.1f} MB)", plan->patch_bytes / 1e6)),
              std::string::npos);
  }
}

TEST_F(PatchesTest, UpdateDownloadsThePatchInsteadOfTheChunks) {
  test::LogCapture log;
  std::vector<bool> patches_at_flushes;  // built into the files, they are not flushed
  platform::set_fault_hook([&](std::string_view op, const fs::path&) {
    if (op == "sync dir") patches_at_flushes.push_back(fs::exists(patch_store_dir(install_)));
    return 0;
  });
  ASSERT_TRUE(update());
  platform::set_fault_hook(nullptr);
  ASSERT_FALSE(patches_at_flushes.empty());
  EXPECT_FALSE(patches_at_flushes.front());
  EXPECT_EQ(files_below(install_), build2_);
  EXPECT_EQ(requested("patches/"), (std::set<std::string>{format::patch_path(app().patches[0].hash)}));
  for (const auto& chunk : app().chunks) EXPECT_EQ(requested(format::chunk_path(chunk.hash)).size(), 0u);
  EXPECT_EQ(joined(log).find("WARN"), std::string::npos) << joined(log);
  EXPECT_FALSE(fs::exists(patch_store_dir(install_)));
}

// A file built from a patch gets the installed mode, as one built from chunks does: a
// manifest's 0777 never leaves a file writable by everyone (the move into place keeps
// the mode when the installed build recorded the same one).
TEST_F(PatchesTest, PatchedFilesGetTheInstalledMode) {
  app().mode = 0777;
  for (auto& file : installed_.files)
    if (file.path == "app.bin") file.mode = 0777;
  ASSERT_TRUE(update());
  EXPECT_EQ(requested("patches/").size(), 1u);
  EXPECT_EQ(fs::status(install_ / "app.bin").permissions(), static_cast<fs::perms>(0755));
}

// Every way a patch can fail leaves the file to its chunks, with a WARN line, and the
// update still ends with the new build.
TEST_F(PatchesTest, AnyPatchFailureFallsBackToChunks) {
  const std::string garbage = "not a zstd frame at all";
  struct Case {
    const char* what;
    std::function<void(DownloadOptions&)> prepare;
    std::string warning;
  } cases[] = {
      {"missing on the node", [&](DownloadOptions&) { node_.fail(format::patch_path(app().patches[0].hash), 404); },
       "for app.bin: not on the node; building from chunks"},
      {"corrupt body", [&](DownloadOptions&) { node_.corrupt(format::patch_path(app().patches[0].hash)); },
       ": hash mismatch (got "},
      {"old file changed after planning",
       [&](DownloadOptions& o) {
         o.on_bytes = [&](std::uint64_t, std::uint64_t) {
           std::string changed = old_app_;
           changed[0] ^= 1;
           test::write_text(install_ / "app.bin", changed);
         };
       },
       "app.bin: patch failed (the installed file changed since planning); building from chunks"},
      {"patch that does not decode",
       [&](DownloadOptions&) {
         const std::string hash = format::blake3_hex(garbage);
         app().patches[0].hash = hash;
         app().patches[0].size = garbage.size();
         node_.put(format::patch_path(hash), garbage);
       },
       "app.bin: patch failed (patch frame: "},
      {"stored patch is a named pipe",
       [&](DownloadOptions&) {
         const auto stored = *format::ChunkStore::open(patch_store_dir(install_));
         const auto path = *stored.path_of(app().patches[0].hash);
         fs::create_directories(path.parent_path());
         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
       },
       "app.bin: patch failed (open "},
      // Last: it changes the node's copy of the patch.
      {"wrong size",
       [&](DownloadOptions&) {
         const auto path = format::patch_path(app().patches[0].hash);
         node_.put(path, read_text(dir_ / "node" / path) + "x");
       },
       fmt::format(": size {} != signed {};", app().patches[0].size + 1, app().patches[0].size)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::remove_tree(install_);
    test::make_tree(install_, build1_);
    target_ = manifest_of(2);
    node_.clear_faults();
    DownloadOptions options;
    c.prepare(options);
    test::LogCapture log;
    const auto done = update(options);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(files_below(install_), build2_);
    EXPECT_NE(joined(log).find(c.warning), std::string::npos) << joined(log);
  }
}

// A manifest without patches runs exactly as before: no patch store, no patch lines.
TEST_F(PatchesTest, WithoutPatchesNothingChanges) {
  for (auto& f : target_.files) f.patches.clear();
  test::LogCapture log;
  ASSERT_TRUE(update());
  EXPECT_EQ(files_below(install_), build2_);
  EXPECT_EQ(joined(log).find("patch"), std::string::npos) << joined(log);
  EXPECT_TRUE(requested("patches/").empty());
}

// The installed file a patch starts from is cut short after it was checked against the
// patch, while the patch is read and decoded: decoding works on a private copy, so the
// run neither dies of a fault on the vanished pages nor builds from the cut bytes.
TEST_F(PatchesTest, AReferenceTruncatedUnderThePatchCannotCrashTheDecode) {
  const auto stored = *format::ChunkStore::open(patch_store_dir(install_));
  const fs::path patch = *stored.path_of(app().patches.at(0).hash);
  const auto reference_size = fs::file_size(install_ / "app.bin");
  bool truncated = false;
  platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
    if (op == "open" && path == patch && !truncated) {
      truncated = true;
      fs::resize_file(install_ / "app.bin", reference_size / 3);
    }
    return 0;
  });
  test::LogCapture log;
  const auto done = update();
  platform::set_fault_hook(nullptr);
  ASSERT_TRUE(done) << done.error().message;
  ASSERT_TRUE(truncated);
  EXPECT_EQ(requested("patches/").size(), 1u);
  EXPECT_EQ(files_below(install_), build2_);
  EXPECT_EQ(joined(log).find("WARN"), std::string::npos) << joined(log);
}

// A node with builds 1 and 2 published, build 2 offering patches, their manifests,
// and a folder for the installation.
struct TwoReleases {
  TwoReleases(const TreeSpec& build1, const TreeSpec& build2) {
    releases.publish("stable", 1, "1.0.0", build1);
    releases.publish("stable", 2, "1.1.0", build2, [](publisher::ReleaseOptions& o) { o.patch_builds = 3; });
    first = manifest(1);
    second = manifest(2);
  }
  format::Manifest manifest(int build) const {
    return *format::manifest_from_json(read_text(dir / fmt::format("node/stable/manifest-{}-win32-x64.json", build)));
  }

  test::TempDir dir;
  test::TestNode node{dir / "node"};
  test::ReleaseFixture releases{dir / "node"};
  NodeSet nodes{{node.base_url()}};
  const fs::path install = dir / "install";
  format::Manifest first, second;
};

// A release may hold a file and another named like it with ".tmp" added: neither
// assembly from chunks nor from a patch writes the one under the other's name.
TEST(TemporaryNamesTest, AReleaseWithAFileAndItsTmpNamesakeInstallsAndUpdates) {
  TreeSpec build1{{"quolatalk.exe", "exe"}, {"d/f", seeded_bytes(2'000'000, 31)},
                  {"d/f.tmp", seeded_bytes(2'000'000, 32)}, {"d/f.tmp.tmp", "third"}};
  TreeSpec build2 = build1;
  for (const char* path : {"d/f", "d/f.tmp"})
    for (std::size_t at = 5000; at < build2[path].size(); at += 120'000) build2[path][at] ^= 0x11;
  TwoReleases r(build1, build2);

  auto installed = run_update(r.first, r.install, nullptr, r.nodes, {}, {});
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(files_below(r.install), build1);
  test::LogCapture log;
  auto updated = run_update(r.second, r.install, &r.first, r.nodes, {}, {});
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(files_below(r.install), build2);
  EXPECT_EQ(r.node.request_count(format::patch_path(r.second.files[0].patches.at(0).hash)), 1u);
  EXPECT_EQ(joined(log).find("WARN"), std::string::npos) << joined(log);
  EXPECT_FALSE(fs::exists(partial_dir(staging_tree_dir(r.install))));
}

// A large patched file is decoded alone: the files built from chunks beside it have
// ended before it starts (its folder is made) and start after it is in place. A file
// that the download wrote starts when its bytes are read back.
TEST(LargePatchTest, IsDecodedWithNoOtherFileUnderWay) {
  const std::string old_app = seeded_bytes(9'000'000, 7);  // reference and output pass the limit together
  TreeSpec build1{{"quolatalk.exe", "exe"}, {"big/app.bin", old_app}};
  TreeSpec build2 = build1;
  for (std::size_t at = 5000; at < old_app.size(); at += 500'000) build2["big/app.bin"][at] ^= 0x11;
  for (int i = 0; i < 8; ++i) build2[fmt::format("f{}.bin", i)] = seeded_bytes(200'000, 20 + i);
  ASSERT_GT(2 * old_app.size(), kLargePatchedFileBytes);
  TwoReleases r(build1, build2);
  const fs::path& install = r.install;
  const format::Manifest& installed = r.first;
  const format::Manifest& target = r.second;
  auto& node = r.node;
  auto& nodes = r.nodes;
  test::make_tree(install, build1);

  // Each file built from chunks stays under way for a while, so that files started
  // beside the patched one would still be at work while it decodes.
  std::mutex mutex;
  std::vector<std::pair<std::string, fs::path>> events;
  platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
    if (op == "rename" && path.parent_path() == partial_dir(staging_tree_dir(install)) && path.filename() != "0")
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (op == "create dir" || op == "create" || op == "rename" || op == "read") {
      const std::lock_guard lock(mutex);
      events.emplace_back(op, path);
    }
    return 0;
  });
  const auto done = run_update(target, install, &installed, nodes, {}, {});
  platform::set_fault_hook(nullptr);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(files_below(install), build2);
  ASSERT_EQ(node.request_count(format::patch_path(target.files[0].patches.at(0).hash)), 1u);

  const fs::path tree = staging_tree_dir(install);
  auto index_of = [&](const std::string& op, const fs::path& path) {
    const auto found = std::find(events.begin(), events.end(), std::pair<std::string, fs::path>(op, path));
    EXPECT_NE(found, events.end()) << op << " " << path;
    return found - events.begin();
  };
  // Files in manifest order: big/app.bin first, then f0.bin to f7.bin.
  const auto patch_start = index_of("create dir", tree / "big");
  const auto patch_end = index_of("rename", partial_file(tree, 0));
  for (int i = 0; i < 8; ++i) {
    const fs::path temp = partial_file(tree, i + 1);
    SCOPED_TRACE(temp.filename().string());
    const bool read_back = std::count(events.begin(), events.end(), std::pair<std::string, fs::path>("read", temp)) > 0;
    EXPECT_TRUE(index_of("rename", temp) < patch_start || index_of(read_back ? "read" : "create", temp) > patch_end);
  }
}

}  // namespace
}  // namespace upd::engine
