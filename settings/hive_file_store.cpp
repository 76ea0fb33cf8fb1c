// SPDX-License-Identifier: GPL-3.0-or-later
#include "hive_file_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "ascii_text.h"

namespace orvalis {
namespace fs = std::filesystem;
namespace {

StoreStatus failed(const std::string& what, const fs::path& path, int err) {
    return StoreStatus::failure(what + " " + path.string() + ": " +
                                std::generic_category().message(err));
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool ok() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

struct FileText {
    bool exists = false;
    std::string bytes;
    mode_t mode = 0600;  // a new file is the user's alone, as configuration should be
};

std::string mib(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// A missing file is no error: it reads as not existing. Opened without blocking, so that a
// FIFO or a device in its place is refused rather than waited on or read without end.
StoreStatus read_file(const fs::path& path, FileText& out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
        if (errno != ENOENT) return failed("Could not read", path, errno);
        // A link to nothing (settings on a stick that is not mounted) is not a missing file: a
        // new file in its place would lose the link.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::error_code ec;
            const fs::path to = fs::read_symlink(path, ec);
            return StoreStatus::failure("Could not read " + path.string() +
                                        ": it is a symbolic link to " + to.string() +
                                        ", which leads to no file.");
        }
        return StoreStatus::success();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed("Could not read", path, errno);
    if (S_ISDIR(st.st_mode)) return failed("Could not read", path, EISDIR);
    if (!S_ISREG(st.st_mode)) {
        return StoreStatus::failure("Could not read " + path.string() +
                                    ": it is not a regular file.");
    }
    const std::string too_large = "Could not read " + path.string() + ": it is larger than " +
                                  mib(HiveFileStore::kMaxFileSize) + ".";
    if (static_cast<std::uintmax_t>(st.st_size) > HiveFileStore::kMaxFileSize) {
        return StoreStatus::failure(too_large);
    }
    out.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed("Could not read", path, errno);
        }
        out.bytes.append(buffer, static_cast<std::size_t>(n));
        if (out.bytes.size() > HiveFileStore::kMaxFileSize) return StoreStatus::failure(too_large);
    }
    out.exists = true;
    out.mode = st.st_mode & 07777;
    return StoreStatus::success();
}

// Each missing folder is made the user's alone, as configuration folders should be.
StoreStatus make_folders(const fs::path& folder) {
    fs::path path;
    for (const fs::path& part : folder) {
        path /= part;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return failed("Could not create the folder", path, ENOTDIR);
            continue;
        }
        if (errno != ENOENT || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)) {
            return failed("Could not create the folder", path, errno);
        }
    }
    return StoreStatus::success();
}

fs::path folder_of(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// The temporary files replace_file makes: ".<file>.orvalis-tmp-" and six letters or digits,
// a name no user would choose. Earlier versions made ".<file>.XXXXXX", which cannot be told from
// a copy the user named (".<file>.backup"): those are left alone.
constexpr std::string_view kTemporaryMark = ".orvalis-tmp-";
constexpr std::size_t kTemporaryLetters = 6;  // what mkostemp puts in place of XXXXXX

std::string temporary_prefix(const fs::path& target) {
    return "." + target.filename().string() + std::string(kTemporaryMark);
}

bool is_our_temporary(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kTemporaryLetters || !name.starts_with(prefix)) {
        return false;
    }
    return std::all_of(
        name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
}

// Temporary files left by a save that was killed (they may hold a password hash). The lock
// keeps out the saves of meters on this path, but a meter that reaches the same file through
// another path (a link) takes another lock: a temporary file is taken for left over only when
// it is older than any save could take, so that such a meter's save in flight is not broken.
void remove_stale_temporaries(const fs::path& target) {
    const fs::path folder = folder_of(target);
    const std::string prefix = temporary_prefix(target);
    const auto now = std::chrono::system_clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (!is_our_temporary(path.filename().string(), prefix)) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            continue;
        }
        const auto written = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
        if (now - written > HiveFileStore::kTemporaryLifetime) ::unlink(path.c_str());
    }
}

// Writes a temporary file beside `target`, flushes it and renames it over `target`: a reader
// sees the old file or the new one, never a part.
StoreStatus replace_file(const fs::path& target, const std::string& text, mode_t mode) {
    const fs::path folder = folder_of(target);
    std::string temp = (folder / (temporary_prefix(target) + "XXXXXX")).string();
    // Made 0600 and never through a link; it takes the file's mode once it is complete.
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW));
    if (!fd.ok()) return failed("Could not create a temporary file in", folder, errno);
    auto fail = [&](const std::string& what) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failed(what, target, err);
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Could not write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd.get(), mode) != 0) return fail("Could not write");
    if (::fsync(fd.get()) != 0) return fail("Could not write");
    if (::close(fd.release()) != 0) return fail("Could not write");
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail("Could not replace");
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok() || ::fsync(dir.get()) != 0) {
        return failed("The settings were written but may not be on disk: could not flush", folder,
                      errno);
    }
    return StoreStatus::success();
}

std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

}  // namespace

HiveFileStore::HiveFileStore(fs::path file) : file_(std::move(file)) {}

void HiveFileStore::set_lock_wait(std::chrono::milliseconds limit, Pause pause) {
    lock_wait_ = limit;
    pause_ = std::move(pause);
}

StoreStatus HiveFileStore::open_key() {
    if (committing_) {
        return StoreStatus::failure("Another save of the settings is still waiting to finish.");
    }
    open_ = false;
    pending_.clear();
    read_.clear();
    if (file_.empty()) {
        return StoreStatus::failure("There is no home folder to keep the settings in.");
    }
    document_.reset();
    FileText current;
    if (auto status = read_file(file_, current); !status.ok) return status;
    document_.emplace(HiveDocument::parse_owned(std::move(current.bytes)));
    if (!current.exists || !document_->has_key()) {
        document_.reset();  // the commit reads the file again, under the lock
        if (auto status = commit(Readers::as_before, &document_); !status.ok) {
            document_.reset();
            return status;
        }
    }
    open_ = true;
    return StoreStatus::success();
}

std::optional<std::string> HiveFileStore::read_string(std::string_view name) {
    if (!open_) return std::nullopt;
    std::optional<std::string> text = document_->string_value(name);
    if (text) read_[ascii_lower(name)] = fingerprint_of_text(*text);
    return text;
}

std::optional<std::uint32_t> HiveFileStore::read_dword(std::string_view name) {
    return open_ ? document_->dword_value(name) : std::nullopt;
}

void HiveFileStore::write_string(std::string_view name, std::string_view value) {
    pending_.push_back({std::string(name), std::string(value), std::nullopt});
    read_.erase(ascii_lower(name));
    if (open_) document_->set_string(name, value);
}

void HiveFileStore::write_dword(std::string_view name, std::uint32_t value) {
    pending_.push_back({std::string(name), value, std::nullopt});
    read_.erase(ascii_lower(name));
    if (open_) document_->set_dword(name, value);
}

void HiveFileStore::replace_string(std::string_view name, std::string_view expected,
                                   std::string_view value) {
    if (read_string(name) != expected) return;
    pending_.push_back({std::string(name), std::string(value), std::string(expected)});
    read_.erase(ascii_lower(name));
    document_->set_string(name, value);
}

void HiveFileStore::track_string(std::string_view name, std::string_view value) {
    track(name, fingerprint_of_text(value));
}

void HiveFileStore::track_dword(std::string_view name, std::uint32_t value) { track(name, value); }

HiveFileStore::Data HiveFileStore::stored(const HiveDocument& document, std::string_view name) {
    if (auto text = document.string_value(name)) return std::move(*text);
    if (auto number = document.dword_value(name)) return *number;
    return {};
}

HiveFileStore::Fingerprint HiveFileStore::fingerprint_of_text(std::string_view text) {
    // BLAKE2b: two texts that differ never pass for one another.
    Digest digest{};
    // Picks the fastest code for this processor; where it cannot start, the portable code runs.
    if (sodium_init() < 0) {
    }
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                       0);
    return digest;
}

HiveFileStore::Fingerprint HiveFileStore::fingerprint(const Data& data) {
    if (const auto* text = std::get_if<std::string>(&data)) return fingerprint_of_text(*text);
    if (const auto* number = std::get_if<std::uint32_t>(&data)) return *number;
    return {};
}

void HiveFileStore::track(std::string_view name, Fingerprint mine) {
    if (!open_) return;
    std::string key = ascii_lower(name);
    const auto read = read_.find(key);
    Fingerprint seen = read != read_.end() ? read->second : fingerprint(stored(*document_, name));
    tracked_[std::move(key)] = {mine, seen};
}

StoreStatus HiveFileStore::close_key(Readers readers) {
    const bool was_open = std::exchange(open_, false);
    read_.clear();
    if (pending_.empty()) {
        document_.reset();
        return StoreStatus::success();
    }
    if (committing_) {
        return StoreStatus::failure("Another save of the settings is still waiting to finish.");
    }
    // The commit reads the file again: the text read at the open is not needed any more.
    document_.reset();
    StoreStatus status = was_open ? commit(readers, nullptr)
                                  : StoreStatus::failure(
                                        "The settings were written without opening "
                                        "their key: nothing was saved.");
    pending_.clear();
    return status;
}

// Also creates the key: with no writes pending it only makes sure the folder, the file and the
// key's section exist.
StoreStatus HiveFileStore::commit(Readers readers, std::optional<HiveDocument>* result) {
    if (auto status = make_folders(folder_of(file_)); !status.ok) return status;

    // Never through a link: the lock would be taken on, or create, a file elsewhere.
    const fs::path lock_path = file_.string() + ".lock";
    Fd lock(
        ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!lock.ok()) {
        if (errno == ELOOP) {
            return StoreStatus::failure("Could not open the lock file " + lock_path.string() +
                                        ": it is a symbolic link.");
        }
        return failed("Could not open the lock file", lock_path, errno);
    }
    struct stat st {};
    if (::fstat(lock.get(), &st) != 0) return failed("Could not lock", lock_path, errno);
    if (!S_ISREG(st.st_mode)) {
        return StoreStatus::failure("Could not open the lock file " + lock_path.string() +
                                    ": it is not a regular file.");
    }

    // The wait runs the caller's pause, which may run anything, a save included: that one is
    // refused rather than let in between.
    committing_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{committing_};

    const auto give_up = std::chrono::steady_clock::now() + lock_wait_;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return failed("Could not lock", lock_path, errno);
        if (std::chrono::steady_clock::now() >= give_up) {
            return StoreStatus::failure("Another program holds the settings lock " +
                                        lock_path.string() + " and did not let it go within " +
                                        duration_text(lock_wait_) + ".");
        }
        if (pause_) {
            pause_(kLockStep);
        } else {
            std::this_thread::sleep_for(kLockStep);
        }
    }

    // Settings kept elsewhere through a link stay there: the file it points to is replaced.
    fs::path target = file_;
    std::error_code ec;
    if (fs::is_symlink(file_, ec)) {
        fs::path resolved = fs::canonical(file_, ec);
        if (!ec) target = std::move(resolved);
    }
    return commit_locked(readers, result, target);
}

StoreStatus HiveFileStore::commit_locked(Readers readers, std::optional<HiveDocument>* result,
                                         const fs::path& target) {
    remove_stale_temporaries(target);

    // Read again under the lock: another meter may have saved since open_key.
    FileText current;
    if (auto status = read_file(target, current); !status.ok) return status;
    HiveDocument document = HiveDocument::parse_owned(std::move(current.bytes));
    if (!document.has_key()) document.add_key();
    // The mode counts, not only who we are: a file made read-only stays as it is, even for root.
    const bool read_only =
        current.exists && ((current.mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0);
    std::vector<const Write*> written;
    for (const Write& w : pending_) {
        // A replacement is the store's own care, not the user's wish: none in a read-only file
        // (where it would fail the save), and none over a value saved since.
        if (w.expected && (read_only || stored(document, w.name) != *w.expected)) continue;
        const auto tracked = tracked_.find(ascii_lower(w.name));
        if (tracked != tracked_.end() && fingerprint(w.data) == tracked->second.mine &&
            fingerprint(stored(document, w.name)) != tracked->second.seen) {
            continue;  // unchanged here, changed by another meter since: theirs stays
        }
        if (const auto* text = std::get_if<std::string>(&w.data)) {
            document.set_string(w.name, *text);
        } else if (const auto* number = std::get_if<std::uint32_t>(&w.data)) {
            document.set_dword(w.name, *number);
        }
        written.push_back(&w);
    }
    const std::string text = document.serialise();
    const mode_t mode = readers == Readers::owner_alone ? 0600 : current.mode;
    const bool changed = !current.exists || document.changed();
    if (changed && read_only) {
        return StoreStatus::failure("Could not write " + target.string() +
                                    ": the file is read-only.");
    }
    if (changed || (mode != current.mode && !read_only)) {
        if (auto status = replace_file(target, text, mode); !status.ok) return status;
    }
    for (const Write* w : written) {
        const auto tracked = tracked_.find(ascii_lower(w->name));
        if (tracked != tracked_.end()) {
            const Fingerprint now = fingerprint(w->data);
            tracked->second = {now, now};
        }
    }
    if (result != nullptr) result->emplace(std::move(document));
    return StoreStatus::success();
}

fs::path hive_path_in(const fs::path& config_home) {
    return config_home / "Halvern" / "Varnesse.reg";
}

fs::path default_hive_path() {
    fs::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME");
        config != nullptr && fs::path(config).is_absolute()) {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        fs::path home_path = home != nullptr ? fs::path(home) : fs::path();
        if (!home_path.is_absolute()) {
            const passwd* pw = ::getpwuid(::getuid());
            home_path = pw != nullptr && pw->pw_dir != nullptr ? fs::path(pw->pw_dir) : fs::path();
        }
        if (!home_path.is_absolute()) return {};
        base = home_path / ".config";
    }
    return hive_path_in(base);
}

}  // namespace orvalis
