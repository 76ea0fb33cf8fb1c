#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "config_home.h"
#include "hive_file_store.h"
#include "settings.h"

namespace orvalis {
namespace {

using testing::ConfigHome;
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
    EXPECT_TRUE(store.close_key().ok);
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
            ok = store.close_key().ok && ok;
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
    EXPECT_EQ(names.size(), 2u * kRounds + 17u);
    EXPECT_EQ(tree(folder()).size(), 1u) << "no temporary file is left behind";
}

}  // namespace
}  // namespace orvalis
