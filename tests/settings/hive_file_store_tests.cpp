// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's run-time (its header comes with clang, not with gcc).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "config_home.h"
#include "hive_file_store.h"
#include "lock_holder.h"
#include "password.h"
#include "settings.h"

namespace orvalis {
namespace {

using testing::ConfigHome;
using testing::LockHolder;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

using HiveFile = ConfigHome;

// Every file and folder under `root` with its content, the lock file left out.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename() == "Varnesse.reg.lock") continue;
        out[e.path().lexically_relative(root).string()] =
            e.is_directory() ? "<folder>" : read_bytes(e.path());
    }
    return out;
}

// Like tree, but without reading anything that is not a regular file, and with each entry's
// kind and permission bits.
std::map<std::string, std::string> listing(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const fs::file_status st = fs::symlink_status(e.path());
        std::string what = std::to_string(static_cast<int>(st.permissions() & fs::perms::all));
        if (fs::is_symlink(st)) {
            what += " -> " + fs::read_symlink(e.path()).string();
        } else if (fs::is_regular_file(st)) {
            what += " " + read_bytes(e.path());
        } else {
            what += fs::is_directory(st) ? " <folder>" : " <special>";
        }
        out[e.path().lexically_relative(root).string()] = what;
    }
    return out;
}

fs::perms perms_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

// How many times `work` opens `file`, as its folder's watch reports it. The kernel queues an
// event before the open returns: all of them are there when `work` is done. The closes are
// watched too, for the kernel folds an event into the one before it when they are the same.
std::size_t opens_of(const fs::path& file, const std::function<void()>& work) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, file.parent_path().c_str(), IN_OPEN | IN_CLOSE), 0);
    work();
    std::size_t opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if ((event->mask & IN_OPEN) != 0 && event->len > 0 && file.filename() == event->name) {
                ++opens;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    return opens;
}

constexpr fs::perms kOwnerRw = fs::perms::owner_read | fs::perms::owner_write;

const std::string kTop =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\n";

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

Settings changed_settings() {
    Settings s;
    s.calibration = " -18";
    s.decay = "5";
    s.on_top = false;
    s.l_colour = 0x0000FF;
    return s;
}

TEST(default_hive_path, follows_xdg_config_home_or_home) {
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string saved_xdg = old_xdg ? old_xdg : "";
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", "/home/someone", 1);

    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(default_hive_path(), "/cfg/Halvern/Varnesse.reg");
    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored
    EXPECT_EQ(default_hive_path(), "/home/someone/.config/Halvern/Varnesse.reg");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(default_hive_path(), "/home/someone/.config/Halvern/Varnesse.reg");

    if (old_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
    if (old_home) {
        ::setenv("HOME", saved_home.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST_F(HiveFile, first_open_creates_the_folder_and_the_key) {
    HiveFileStore store(default_hive_path());
    ASSERT_TRUE(store.open_key().ok);
    EXPECT_EQ(store.read_string("cal"), std::nullopt);
    EXPECT_TRUE(store.close_key(Readers::as_before).ok);
    EXPECT_EQ(read_bytes(file()),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\n");
    EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(HiveFile, a_save_changes_only_its_own_lines) {
    const std::string before =
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\n"
        "\"cal\"=\"not ours\"\n"
        "\n"
        "; kept by hand\n"
        "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\n"
        "\"OnTop\"=dword:00000001\n"
        "\"theme\"=\"dark\"\n"
        "\"broken\n"
        "\"Acolor\"=dword:000000ff\n"
        "\"blob\"=hex:01,02,\\\n"
        "  03,04\n"
        "\"left\"=dword:00000010\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Zzz]\n"
        "\"x\"=dword:00000001\n";
    write_bytes(file(), before);
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    HiveFileStore store(default_hive_path());

    ASSERT_TRUE(save_window_set(store, 30, -40, false).ok);
    ASSERT_TRUE(save_dialog_set(changed_settings(), store, "pw", true).ok);
    EXPECT_EQ(read_bytes(file()),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Other]\n"
              "\"cal\"=\"not ours\"\n"
              "\n"
              "; kept by hand\n"
              "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\n"
              "\"OnTop\"=dword:00000000\n"
              "\"theme\"=\"dark\"\n"
              "\"broken\n"
              "\"Acolor\"=dword:000000ff\n"
              "\"blob\"=hex:01,02,\\\n"
              "  03,04\n"
              "\"left\"=dword:0000001e\n"
              "\"top\"=dword:ffffffd8\n"
              "\"showMS\"=dword:00000000\n"
              "\"cal\"=\" -18\"\n"
              "\"decay\"=\"5\"\n"
              "\"amber\"=dword:00000001\n"
              "\"PeakHold\"=dword:00000000\n"
              "\"dbScale\"=dword:00000001\n"
              "\"ABLR\"=dword:00000001\n"
              "\"Msix\"=dword:00000001\n"
              "\"BColor\"=dword:0040ff00\n"
              "\"MColor\"=dword:0040ff00\n"
              "\"SColor\"=dword:0040ff00\n"
              "\"Source\"=\"\"\n"
              "\"TruePeak\"=dword:00000000\n"
              "\"LoudnessPanel\"=dword:00000000\n"
              "\"password\"=\"pw\"\n"
              "\"Locked\"=dword:00000001\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Zzz]\n"
              "\"x\"=dword:00000001\n");
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(tree(folder()).size(), 1u) << "no temporary file is left behind";
}

TEST_F(HiveFile, a_registry_editor_export_in_utf16_loads_and_is_saved_as_utf8) {
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\r\n"
        u"\"cal\"=\" -\u00BD\"\r\n"
        u"\"AColor\"=dword:000000ff\r\n\r\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    write_bytes(file(), bytes);
    HiveFileStore store(default_hive_path());
    Settings s;
    load(s, store);
    EXPECT_EQ(s.calibration, " -\xC2\xBD");
    EXPECT_EQ(s.l_colour, 0xFFu);
    EXPECT_EQ(read_bytes(file()), bytes) << "a load writes nothing";

    ASSERT_TRUE(save_window_set(store, 1, 2, true).ok);
    EXPECT_EQ(read_bytes(file()),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\r\n"
              "\"cal\"=\" -\xC2\xBD\"\r\n"
              "\"AColor\"=dword:000000ff\r\n"
              "\"left\"=dword:00000001\r\n"
              "\"top\"=dword:00000002\r\n"
              "\"showMS\"=dword:00000001\r\n\r\n");
}

TEST_F(HiveFile, a_linked_file_stays_a_link) {
    const fs::path kept = root() / "dotfiles" / "Varnesse.reg";
    write_bytes(kept, "");
    fs::create_directories(folder());
    fs::create_symlink(kept, file());
    HiveFileStore store(default_hive_path());
    ASSERT_TRUE(save_window_set(store, 7, 8, true).ok);
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_NE(read_bytes(kept).find("\"left\"=dword:00000007"), std::string::npos);
}

struct FailureCase {
    const char* what;
    std::function<void(const fs::path& file)> block;  // runs after a first good save
    const char* reason;
    bool needs_permissions = false;  // permission bits do not stop root
};

TEST_F(HiveFile, a_failed_save_says_why_and_leaves_every_file_as_it_was) {
    const std::vector<FailureCase> cases = {
        {"a folder where the lock file goes",
         [](const fs::path& file) {
             fs::remove(file.string() + ".lock");
             fs::create_directory(file.string() + ".lock");
         },
         "Is a directory"},
        {"a folder where the file goes",
         [](const fs::path& file) {
             fs::remove(file);
             write_bytes(file / "inside", "x");
         },
         "Is a directory"},
        {"a file where the folder goes",
         [](const fs::path& file) {
             fs::remove_all(file.parent_path());
             write_bytes(file.parent_path(), "a file\n");
         },
         "Not a directory"},
        {"a read-only folder",
         [](const fs::path& file) {
             fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
         },
         "Permission denied", true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_permissions && ::geteuid() == 0) continue;  // cannot be made as root
        fs::permissions(root(), fs::perms::owner_all);
        for (const auto& e : fs::directory_iterator(root())) {
            if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all);
            fs::remove_all(e.path());
        }
        HiveFileStore store(default_hive_path());
        ASSERT_TRUE(save_window_set(store, 1, 2, true).ok);
        c.block(file());
        const auto before = tree(root());

        const StoreStatus status = save_dialog_set(changed_settings(), store, "", false);
        EXPECT_FALSE(status.ok);
        EXPECT_NE(status.reason.find(c.reason), std::string::npos) << status.reason;
        EXPECT_NE(status.reason.find(root().string()), std::string::npos) << status.reason;
        EXPECT_EQ(tree(root()), before);
    }
}

// What a full disk does to a write, made with a file size limit so that it works as root too.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    sighandler_t old_handler_{};
};

TEST_F(HiveFile, a_write_cut_short_leaves_the_old_file_and_no_part_of_the_new) {
    HiveFileStore store(default_hive_path());
    ASSERT_TRUE(save_window_set(store, 1, 2, true).ok);
    const auto before = tree(root());
    StoreStatus status;
    {
        const FileSizeLimit limit(read_bytes(file()).size());
        status = save_dialog_set(changed_settings(), store, "", false);
    }
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.reason, "Could not write " + file().string() + ": File too large");
    EXPECT_EQ(tree(root()), before);
    EXPECT_TRUE(save_dialog_set(changed_settings(), store, "", false).ok) << "and it goes on";
}

// Waits for a child by its id; one that hangs is killed.
int exit_code(pid_t pid) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(60);
    while (steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

TEST_F(HiveFile, two_meters_saving_at_once_lose_no_write) {
    constexpr int kRounds = 25;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    auto start = [&](bool dialog) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        ::close(go[1]);
        char c;
        while (::read(go[0], &c, 1) > 0) continue;  // both start when the parent lets go
        HiveFileStore store(default_hive_path());
        bool ok = true;
        for (int i = 0; i < kRounds; ++i) {
            if (dialog) {
                Settings s;
                s.calibration = std::to_string(i);
                ok = save_dialog_set(s, store, "", false).ok && ok;
            } else {
                ok = save_window_set(store, i, -i, false).ok && ok;
            }
            // A value of each round's own, so that a write lost at any round shows.
            ok = store.open_key().ok && ok;
            store.write_dword((dialog ? "d" : "w") + std::to_string(i),
                              static_cast<std::uint32_t>(i));
            ok = store.close_key(Readers::as_before).ok && ok;
        }
        ::_exit(ok ? 0 : 1);
    };
    const pid_t dialog = start(true);
    ASSERT_GT(dialog, 0);
    const pid_t window = start(false);
    ::close(go[0]);
    ::close(go[1]);
    ASSERT_GT(window, 0);
    EXPECT_EQ(exit_code(dialog), 0);
    EXPECT_EQ(exit_code(window), 0);

    HiveFileStore store(default_hive_path());
    Settings s;
    load(s, store);
    EXPECT_EQ(s.calibration, std::to_string(kRounds - 1));
    EXPECT_EQ(s.left, kRounds - 1);
    EXPECT_EQ(s.top, 1 - kRounds);
    const HiveDocument doc = HiveDocument::parse(read_bytes(file()));
    std::multiset<std::string> names;
    for (const auto& v : doc.values()) names.insert(v.name);
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(names.count("d" + std::to_string(i)), 1u) << i;
        EXPECT_EQ(names.count("w" + std::to_string(i)), 1u) << i;
    }
    EXPECT_EQ(names.size(), 2u * kRounds + 20u);
    EXPECT_EQ(tree(folder()).size(), 1u) << "no temporary file is left behind";
}

TEST_F(HiveFile, a_save_gives_up_on_a_lock_another_program_holds_and_keeps_the_file) {
    HiveFileStore store(default_hive_path());
    ASSERT_TRUE(save_window_set(store, 1, 2, true).ok);
    const auto before = tree(root());
    int pauses = 0;
    store.set_lock_wait(std::chrono::milliseconds(200), [&](std::chrono::milliseconds step) {
        ++pauses;
        std::this_thread::sleep_for(step);
    });
    LockHolder holder(file().string() + ".lock");
    ASSERT_TRUE(holder.held());

    const StoreStatus status = save_dialog_set(changed_settings(), store, "", false);
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.reason, "Another program holds the settings lock " + file().string() +
                                 ".lock and did not let it go within 200 ms.");
    EXPECT_GT(pauses, 0) << "the wait goes through the pause it was given";
    EXPECT_EQ(tree(root()), before);

    holder.release();
    EXPECT_TRUE(save_dialog_set(changed_settings(), store, "", false).ok) << "and it goes on";
    EXPECT_NE(read_bytes(file()).find("\"cal\"=\" -18\""), std::string::npos);
}

struct UnreadableCase {
    const char* what;
    std::function<void(const fs::path& file)> make;
    const char* reason;
};

TEST_F(HiveFile, only_a_regular_file_of_a_sane_size_is_read_and_nothing_else_is_replaced) {
    const std::vector<UnreadableCase> cases = {
        {"a link to an endless device",
         [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
         ": it is not a regular file."},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         ": it is not a regular file."},
        // The settings on a stick that is not mounted: the link must stay for when it is.
        {"a link to nothing",
         [](const fs::path& file) { fs::create_symlink("../stick/Varnesse.reg", file); },
         ": it is a symbolic link to ../stick/Varnesse.reg, which leads to no file."},
        {"a link to a link to nothing",
         [](const fs::path& file) {
             fs::create_symlink("gone", file.parent_path() / "link");
             fs::create_symlink("link", file);
         },
         ": it is a symbolic link to link, which leads to no file."},
        {"a file over 16 MiB",
         [](const fs::path& file) {
             write_bytes(file, kTop + "\"cal\"=\" -18\"\n; then a long comment ");
             fs::resize_file(file, HiveFileStore::kMaxFileSize + 1);
         },
         ": it is larger than 16 MiB."},
    };
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder());
        fs::create_directories(folder());
        c.make(file());
        const auto before = listing(root());
        const std::string reason = "Could not read " + file().string() + c.reason;

        HiveFileStore store(default_hive_path());
        Settings s;
        const StoreStatus loaded = load(s, store);
        EXPECT_FALSE(loaded.ok);
        EXPECT_EQ(loaded.reason, reason);
        EXPECT_EQ(s.calibration, " 0") << "the initial values stay";
        EXPECT_TRUE(s.on_top);
        EXPECT_EQ(save_dialog_set(changed_settings(), store, "", false).reason, reason);
        EXPECT_EQ(save_window_set(store, 1, 2, true).reason, reason);
        EXPECT_EQ(listing(root()), before);
    }
}

// Bytes this process holds on the heap right now (freed blocks in the sanitizer's quarantine do
// not count).
std::size_t live_heap() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;  // big blocks are mapped on their own
#endif
}

// Heap held above `base` now, in bytes; negative when less is held.
long long heap_since(std::size_t base) {
    return static_cast<long long>(live_heap()) - static_cast<long long>(base);
}

TEST_F(HiveFile, a_big_file_costs_a_few_times_its_size_while_open_and_nothing_after) {
    // Short values are what costs most beside their bytes: each has an entry in the index.
    std::string text = kTop;
    for (int i = 0; text.size() < (std::size_t{4} << 20); ++i) {
        text += "\"v" + std::to_string(i) + "\"=\"x\"\n";
    }
    write_bytes(file(), text);
    const auto size = static_cast<long long>(text.size());
    text = std::string();
    HiveFileStore store(default_hive_path());
    const std::size_t base = live_heap();

    ASSERT_TRUE(store.open_key().ok);
    EXPECT_EQ(store.read_string("v7"), "x");
    const long long open = heap_since(base);
    EXPECT_LT(open, 2 * size) << open << " bytes while the key is open, for a file of " << size;
    EXPECT_TRUE(store.close_key(Readers::as_before).ok);
    EXPECT_LT(heap_since(base), size / 64) << "after the close";

    Settings s;
    ASSERT_TRUE(load(s, store).ok);
    EXPECT_LT(heap_since(base), size / 64) << "after a load";
    ASSERT_TRUE(save_dialog_set(changed_settings(), store, "", false).ok);
    EXPECT_LT(heap_since(base), size / 64) << "after a save";
}

TEST_F(HiveFile, a_file_that_holds_a_password_hash_is_written_for_its_owner_alone) {
    write_bytes(file(), kTop);
    fs::permissions(file(), kOwnerRw | fs::perms::group_read | fs::perms::others_read);
    HiveFileStore store(default_hive_path());
    ASSERT_TRUE(save_dialog_set(changed_settings(), store, "in the clear", true).ok);
    EXPECT_EQ(perms_of(file()), kOwnerRw | fs::perms::group_read | fs::perms::others_read)
        << "no hash: the mode the user gave it";
    EXPECT_EQ(perms_of(file().string() + ".lock"), kOwnerRw);

    ASSERT_TRUE(save_dialog_set(changed_settings(), store, hash_password("pw"), true).ok);
    EXPECT_EQ(perms_of(file()), kOwnerRw);

    // A hash copied in with a file that others may read: the next save closes it, even when
    // it changes nothing else.
    const std::string text = read_bytes(file());
    fs::permissions(file(), kOwnerRw | fs::perms::group_read | fs::perms::others_read);
    Settings s;
    load(s, store);
    ASSERT_TRUE(save_dialog_set(s, store, s.password, s.locked).ok);
    EXPECT_EQ(read_bytes(file()), text);
    EXPECT_EQ(perms_of(file()), kOwnerRw);
    // The window's save, which leaves the hash where it is, closes it as well.
    fs::permissions(file(), kOwnerRw | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(save_window_set(store, 3, 4, true).ok);
    EXPECT_EQ(perms_of(file()), kOwnerRw);
}

// The save says who may read the file; what the text holds does not.
TEST_F(HiveFile, a_save_for_the_owner_alone_closes_the_file_and_any_other_keeps_its_mode) {
    const auto readable = kOwnerRw | fs::perms::group_read | fs::perms::others_read;
    write_bytes(file(), kTop + "; an old $argon2id$ hash in a comment\n\"left\"=dword:00000001\n");
    fs::permissions(file(), readable);
    HiveFileStore store(default_hive_path());
    ASSERT_TRUE(store.open_key().ok);
    store.write_dword("left", 2);
    ASSERT_TRUE(store.close_key(Readers::as_before).ok);
    EXPECT_EQ(perms_of(file()), readable);

    const std::string text = read_bytes(file());
    ASSERT_TRUE(store.open_key().ok);
    store.write_dword("left", 2);
    ASSERT_TRUE(store.close_key(Readers::owner_alone).ok);
    EXPECT_EQ(perms_of(file()), kOwnerRw) << "even when nothing else changes";
    EXPECT_EQ(read_bytes(file()), text);
}

TEST_F(HiveFile, a_lock_path_that_is_a_link_is_refused_and_nothing_is_made_where_it_points) {
    HiveFileStore store(default_hive_path());
    ASSERT_TRUE(save_window_set(store, 1, 2, true).ok);
    const fs::path lock = file().string() + ".lock";
    const fs::path elsewhere = root() / "elsewhere" / "made-by-the-meter";
    fs::create_directories(elsewhere.parent_path());
    fs::remove(lock);
    fs::create_symlink(elsewhere, lock);
    const auto before = listing(root());

    const StoreStatus status = save_dialog_set(changed_settings(), store, "", false);
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.reason,
              "Could not open the lock file " + lock.string() + ": it is a symbolic link.");
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    EXPECT_EQ(listing(root()), before);
}

TEST_F(HiveFile, a_read_only_file_is_kept_and_the_save_says_why) {
    HiveFileStore store(default_hive_path());
    ASSERT_TRUE(save_window_set(store, 1, 2, true).ok);
    // As an older version left it: the hash a save would put in its place is no change of the
    // user's, and no reason for a save to fail.
    ASSERT_TRUE(save_dialog_set(changed_settings(), store, "in the clear", false).ok);
    fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto before = listing(root());

    const StoreStatus status = save_dialog_set(changed_settings(), store, "", false);
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.reason, "Could not write " + file().string() + ": the file is read-only.");
    EXPECT_EQ(listing(root()), before);
    EXPECT_TRUE(save_window_set(store, 1, 2, true).ok) << "a save that changes nothing is no error";
    EXPECT_EQ(listing(root()), before);
}

TEST_F(HiveFile, a_save_removes_only_its_own_temporary_files_left_over_from_a_killed_save) {
    HiveFileStore store(default_hive_path());
    ASSERT_TRUE(save_window_set(store, 1, 2, true).ok);
    const auto long_ago = fs::file_time_type::clock::now() - HiveFileStore::kTemporaryLifetime -
                          std::chrono::minutes(1);
    auto make = [&](const std::string& name, bool old) {
        write_bytes(folder() / name, "not removed\n");
        if (old) fs::last_write_time(folder() / name, long_ago);
    };
    const std::vector<std::string> stale = {".Varnesse.reg.orvalis-tmp-Ab12Cd",
                                            ".Varnesse.reg.orvalis-tmp-zzzzzz"};
    for (const auto& name : stale) make(name, true);
    // Names a user may have chosen, an earlier version's temporary names among them; ours of
    // the wrong shape; and one a save through another path to the same file is writing now.
    const std::vector<std::string> kept = {".Varnesse.reg.backup",
                                           ".Varnesse.reg.before",
                                           ".Varnesse.reg.orig00",
                                           ".Varnesse.reg.Ab12Cd",
                                           "Varnesse.reg.orvalis-tmp-Ab12Cd",
                                           ".Other.reg.orvalis-tmp-Ab12Cd",
                                           ".Varnesse.reg.orvalis-tmp-Ab12C",
                                           ".Varnesse.reg.orvalis-tmp-Ab12Cd.x",
                                           ".Varnesse.reg.orvalis-tmp-Ab-2Cd"};
    for (const auto& name : kept) make(name, true);
    make(".Varnesse.reg.orvalis-tmp-InFlig", false);
    fs::create_directory(folder() / ".Varnesse.reg.orvalis-tmp-dir123");
    fs::last_write_time(folder() / ".Varnesse.reg.orvalis-tmp-dir123", long_ago);

    ASSERT_TRUE(save_dialog_set(changed_settings(), store, "", false).ok);
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(folder() / name)) << name;
    for (const auto& name : kept) EXPECT_EQ(read_bytes(folder() / name), "not removed\n") << name;
    EXPECT_EQ(read_bytes(folder() / ".Varnesse.reg.orvalis-tmp-InFlig"), "not removed\n");
    EXPECT_TRUE(fs::is_directory(folder() / ".Varnesse.reg.orvalis-tmp-dir123"));
}

TEST_F(HiveFile, what_a_save_killed_while_writing_leaves_goes_once_no_save_could_still_run) {
    HiveFileStore store(default_hive_path());
    ASSERT_TRUE(save_window_set(store, 1, 2, true).ok);
    const std::string before = read_bytes(file());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A write past the file size limit kills the process, in the middle of its save.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{before.size(), before.size()};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        HiveFileStore killed(default_hive_path());
        save_dialog_set(changed_settings(), killed, "", false);
        ::_exit(0);
    }
    ASSERT_EQ(exit_code(pid), 128 + SIGXFSZ);
    EXPECT_EQ(read_bytes(file()), before);
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(folder())) {
        const std::string name = e.path().filename().string();
        if (name != "Varnesse.reg" && name != "Varnesse.reg.lock") left.push_back(e.path());
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].filename().string().starts_with(".Varnesse.reg.orvalis-tmp-")) << left[0];

    ASSERT_TRUE(save_window_set(store, 3, 4, true).ok);
    EXPECT_TRUE(fs::exists(left[0])) << "as new as a save in flight: kept";
    fs::last_write_time(left[0], fs::file_time_type::clock::now() -
                                     HiveFileStore::kTemporaryLifetime - std::chrono::minutes(1));
    ASSERT_TRUE(save_window_set(store, 5, 6, true).ok);
    EXPECT_FALSE(fs::exists(left[0]));
}

TEST_F(HiveFile, big_endian_utf16_and_cr_only_files_are_saved_into_their_own_section) {
    const std::string cr_only =
        "Windows Registry Editor Version 5.00\r\r"
        "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\r"
        "\"cal\"=\" -6\"\r"
        "\"AColor\"=dword:000000ff\r";
    std::string utf16be = "\xFE\xFF";
    for (char c : std::string_view(cr_only)) {
        utf16be += '\0';
        utf16be += c == '\r' ? '\n' : c;
    }
    struct Case {
        const char* what;
        std::string bytes;
        const char* eol;
    };
    const std::vector<Case> cases = {{"UTF-16BE", utf16be, "\n"}, {"CR only", cr_only, "\r"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(file(), c.bytes);
        HiveFileStore store(default_hive_path());
        Settings s;
        ASSERT_TRUE(load(s, store).ok);
        EXPECT_EQ(s.calibration, " -6");
        EXPECT_EQ(s.l_colour, 0xFFu);
        EXPECT_EQ(read_bytes(file()), c.bytes) << "a load writes nothing";

        ASSERT_TRUE(save_window_set(store, 1, 2, true).ok);
        const std::string eol = c.eol;
        EXPECT_EQ(read_bytes(file()),
                  "Windows Registry Editor Version 5.00" + eol + eol +
                      "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]" + eol + "\"cal\"=\" -6\"" +
                      eol + "\"AColor\"=dword:000000ff" + eol + "\"left\"=dword:00000001" + eol +
                      "\"top\"=dword:00000002" + eol + "\"showMS\"=dword:00000001" + eol);
    }
}

TEST_F(HiveFile, a_load_reads_a_big_file_once_and_a_save_twice) {
    std::string text = kTop;
    for (int i = 0; i < 20000; ++i) text += "\"other" + std::to_string(i) + "\"=\"x\"\n";
    write_bytes(file(), text);
    HiveFileStore store(default_hive_path());
    Settings s;
    const std::size_t at_load = opens_of(file(), [&] { EXPECT_TRUE(load(s, store).ok); });
    EXPECT_EQ(at_load, 1u);
    const std::size_t at_save = opens_of(
        file(), [&] { EXPECT_TRUE(save_dialog_set(changed_settings(), store, "", false).ok); });
    EXPECT_EQ(at_save, 2u) << "once at the open, once under the lock";
    EXPECT_EQ(count_of(read_bytes(file()), "\"other"), 20000u);
}

}  // namespace
}  // namespace orvalis
