// The administrator's commands on a family's folder: a backup taken while a
// member posts restores into a new folder that serves everything committed
// before it started, the published build and its signature included; restore refuses archives that would write
// outside the folder; status shows members, codes, pictures and builds.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>

#include <atomic>
#include <fstream>
#include <set>

#include "home_fixture.h"
#include "proto/update_build.h"
#include "server/family_client.h"
#include "server/status.h"
#include "server/tar_writer.h"

namespace vorlek::hometest {
namespace {

// The seqs of a welcome's history.
std::set<int64_t> seqsOf(const Msg& welcome) {
    std::set<int64_t> s;
    for (const Chat& c : welcome.Chats) s.insert(c.Seq);
    return s;
}

// A program file of 3000 bytes and a version marker reporting ver.
std::string buildOf(const std::string& path, const char* ver) {
    std::ofstream f(path, std::ios::binary);
    f << std::string(3000, 'b');
    const versionMarker m = makeVersionMarker(ver);
    f.write(m.data(), static_cast<std::streamsize>(m.size()));
    return path;
}

// Says one text and waits for its echo: the entry's seq, or 0.
int64_t sayAndWait(Member& m, const std::string& text) {
    Msg s = msg("say");
    s.Text = text;
    m->send(s);
    for (;;) {
        auto next = m->next();
        if (!next) return 0;
        if (next->T == "chat" && next->Chat && next->Chat->Text == text) return next->Chat->Seq;
    }
}

TEST_F(Home, ABackupTakenWhileMembersPostRestoresAndServes) {
    Member tonton = member("Tonton");
    const Bytes picture = jpegOf(200, 150, 3, true);
    admin->send(msg("image"), picture);
    auto shown = admin->wait("chat");
    ASSERT_TRUE(shown && shown->Chat);
    const std::string img = shown->Chat->Img;
    // As the guide has it: the signing key taken off the server, a build
    // signed where it went and published with its signature.
    const std::string key = h.root + "/update.key";
    ASSERT_EQ(std::rename((h.dir + "/update.key").c_str(), key.c_str()), 0);
    const std::string build = buildOf(h.root + "/Vorlek-5.exe", "5");
    ASSERT_TRUE(runHome({"sign", key, build}));
    ASSERT_TRUE(runHome({"publish", h.dir, build, "5", "--sig", build + ".sig"}));
    std::set<int64_t> before;
    for (int i = 0; i < 20; ++i) before.insert(sayAndWait(admin, "avant " + std::to_string(i)));

    // Tonton keeps posting through the backup; what was echoed to him before
    // the backup started is committed and must be in it.
    std::atomic<bool> backupStarted{false}, stop{false};
    std::set<int64_t> echoedBefore;
    int posted = 0;
    std::thread poster([&] {
        while (!stop) {
            const bool early = !backupStarted;
            int64_t seq = sayAndWait(tonton, "pendant " + std::to_string(posted++));
            if (!seq) return;
            if (early) echoedBefore.insert(seq);
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(300ms);
    const std::string file = h.root + "/family.tar";
    backupStarted = true;
    auto out = runHome({"backup", h.dir, file}, h.root + "/backup.log");
    std::this_thread::sleep_for(300ms);
    stop = true;
    poster.join();
    ASSERT_TRUE(out) << slurp(h.root + "/backup.log");
    EXPECT_GT(posted, 5);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(std::filesystem::is_empty(h.root) == false);
    for (auto& e : std::filesystem::directory_iterator(h.root))  // no temporary file left
        EXPECT_EQ(e.path().filename().string().find("family.tar."), std::string::npos) << e.path();

    const std::string restored = h.root + "/restored";
    ASSERT_TRUE(runHome({"restore", file, restored}, h.root + "/restore.log")) << slurp(h.root + "/restore.log");
    HomeServer again;
    again.dir = restored;
    again.pin = h.pin;  // the same certificate came back
    ASSERT_TRUE(again.start()) << again.log();

    // Members come back with the keys they hold.
    Member mamie{admin.id, admin.key, admin.nick, nullptr};
    auto w = connect(again, mamie);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->Admin);
    const std::set<int64_t> kept = seqsOf(*w);
    for (int64_t s : before) EXPECT_TRUE(kept.count(s)) << "entry " << s << " lost";
    for (int64_t s : echoedBefore) EXPECT_TRUE(kept.count(s)) << "Tonton's entry " << s << " lost";
    EXPECT_TRUE(kept.count(shown->Chat->Seq));
    Member tontonAgain{tonton.id, tonton.key, tonton.nick, nullptr};
    ASSERT_TRUE(connect(again, tontonAgain));
    // The picture shows.
    Msg g = msg("get_img");
    g.Img = img;
    tontonAgain->send(g);
    Bytes body;
    auto ans = tontonAgain->wait("img", &body);
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->Code, "");
    EXPECT_EQ(body, picture);
    // The build is offered, with the signature the PCs check against the key they hold.
    Member oldPc{tonton.id, tonton.key, tonton.nick, Client::dial(again.addr, again.pin)};
    auto w4 = greet(*oldPc.c, helloMsg(oldPc.id, oldPc.key, {}, 0, 4));
    ASSERT_TRUE(w4 && w4->T == "welcome");
    EXPECT_EQ(w4->Latest, 5);
    oldPc->sendKind("get_update");
    Bytes program;
    ASSERT_TRUE(oldPc->wait("update_data", &program));
    EXPECT_EQ(program, fileBytes(build));
    EXPECT_TRUE(
        ed25519VerifyHex(slurp(restored + "/update.pub").substr(0, 64), w4->Sig, program.data(), program.size()));
}

// An archive with these entries: name → contents; a name ending in "@"
// is a symbolic link to /etc/passwd instead.
std::string archiveOf(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, path.c_str());
    for (const auto& [name, data] : entries) {
        archive_entry* e = archive_entry_new();
        const bool link = !name.empty() && name.back() == '@';
        archive_entry_set_pathname(e, (link ? name.substr(0, name.size() - 1) : name).c_str());
        archive_entry_set_filetype(e, link ? AE_IFLNK : AE_IFREG);
        if (link) archive_entry_set_symlink(e, "/etc/passwd");
        archive_entry_set_perm(e, 0600);
        archive_entry_set_size(e, link ? 0 : static_cast<la_int64_t>(data.size()));
        archive_write_header(a, e);
        if (!link) archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return path;
}

TEST(Restore, RefusesWhatWouldLeaveTheFolderOrIsNoBackup) {
    HomeServer h;
    ASSERT_FALSE(h.pin.empty());
    const std::string good = slurp(h.dir + "/tls.crt");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        const char* why;
    } cases[] = {
        {"a path up", {{"../escaped", "x"}}, "outside its folder"},
        {"an absolute path", {{"/tmp/escaped", "x"}}, "outside its folder"},
        {"a link", {{"images/x@", ""}}, "not a file or a folder"},
        {"no database", {{"tls.crt", good}}, "holds no vorlek.db"},
        {"no update key",
         {{"vorlek.db", std::string(8192, 'x')}, {"tls.key", "k"}, {"tls.crt", good}},
         "no update.pub"},
        {"a damaged database",
         {{"vorlek.db", std::string(8192, 'x')}, {"tls.key", "k"}, {"tls.crt", good}, {"update.pub", "k"}},
         "the database in the backup"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = archiveOf(h.root + "/bad" + std::to_string(n) + ".tar", c.entries);
        const std::string into = h.root + "/into" + std::to_string(n++);
        const std::string log = into + ".log";
        EXPECT_FALSE(runHome({"restore", file, into}, log)) << c.name;
        EXPECT_NE(slurp(log).find(c.why), std::string::npos) << c.name << ": " << slurp(log);
        EXPECT_FALSE(std::filesystem::exists(into)) << c.name << ": the half restore stayed";
    }
    EXPECT_FALSE(std::filesystem::exists(h.root + "/escaped"));
    // A folder that already holds something is never restored into.
    EXPECT_FALSE(runHome({"restore", archiveOf(h.root + "/any.tar", {}), h.dir}, h.root + "/full.log"));
    EXPECT_NE(slurp(h.root + "/full.log").find("not empty"), std::string::npos);
}

TEST_F(Home, StatusShowsMembersCodesPicturesAndTheNewestBuild) {
    Member tonton = member("Tonton");
    admin->send(msg("image"), jpegOf(64, 64, 1, true));
    ASSERT_TRUE(admin->wait("chat"));
    ASSERT_TRUE(runHome({"invite", h.dir, "--for", "Tonton"}));
    ASSERT_TRUE(
        runHome({"publish", h.dir, buildOf(h.root + "/build5", "5"), "5", "--key", h.dir + "/update.key"}));
    auto out = runHome({"status", h.dir});
    ASSERT_TRUE(out);
    for (const char* want : {"Members and their devices (2):", "Mamie", "administrator", "Tonton", "PC-",
                             "from 127.0.0.1: relay (tunnel on this machine)",
                             "Invitation codes not used yet (1):", "restores Tonton's PC",
                             "Pictures kept: 1, 0.0 MiB, the oldest from", "Newest published build: version 5"})
        EXPECT_NE(out->find(want), std::string::npos) << want << " in\n" << *out;
}

// What the backup writes, read back by libarchive as restore reads it: a
// name too long for the name field alone, an empty file, a file cut short
// while it was copied (padded to the size its header gave), and data past
// the first piece of the writer.
TEST(TarWriter, WhatItWritesReadsBack) {
    const fs::path dir = fs::temp_directory_path() / ("vorlek-tar-" + randomId());
    fs::create_directories(dir);
    const std::string longName = std::string(90, 'd') + "/" + std::string(60, 'f');
    std::string big(9 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 4093);
    const std::vector<std::pair<std::string, std::string>> files = {
        {longName, "long"}, {"empty", ""}, {"cut", "short"}, {"big", big}};
    {
        int out = ::open((dir / "a.tar").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        home::TarWriter w(out);
        EXPECT_FALSE(w.addDir("images", 1700000000));
        for (const auto& [name, data] : files) {
            std::ofstream(dir / "src", std::ios::binary | std::ios::trunc) << data;
            int in = ::open((dir / "src").c_str(), O_RDONLY);
            const int64_t size = name == "cut" ? 1000 : static_cast<int64_t>(data.size());
            EXPECT_FALSE(w.addFile(name, in, size, 1700000000)) << name;
            ::close(in);
        }
        EXPECT_FALSE(w.finish());
        ::close(out);
    }
    archive* a = archive_read_new();
    archive_read_support_format_tar(a);
    ASSERT_EQ(archive_read_open_filename(a, (dir / "a.tar").c_str(), 1 << 16), ARCHIVE_OK);
    archive_entry* e;
    ASSERT_EQ(archive_read_next_header(a, &e), ARCHIVE_OK);
    EXPECT_EQ(std::string(archive_entry_pathname(e)), "images/");
    EXPECT_EQ(archive_entry_filetype(e), AE_IFDIR);
    for (const auto& [name, data] : files) {
        ASSERT_EQ(archive_read_next_header(a, &e), ARCHIVE_OK) << name;
        EXPECT_EQ(std::string(archive_entry_pathname(e)), name);
        std::string got(static_cast<size_t>(archive_entry_size(e)), '?');
        EXPECT_EQ(archive_read_data(a, got.data(), got.size()), static_cast<la_ssize_t>(got.size())) << name;
        const std::string want = name == "cut" ? data + std::string(1000 - data.size(), '\0') : data;
        EXPECT_TRUE(got == want) << name;
    }
    EXPECT_EQ(archive_read_next_header(a, &e), ARCHIVE_EOF);
    archive_read_free(a);
    fs::remove_all(dir);
}

// The administrator runs the commands with sudo; what they create in the
// server's folder must stay the server's, or the service cannot open its own
// database any more (SQLite's -wal and -shm files above all).
TEST(Owner, CommandsRunAsRootCreateFilesAsTheFoldersOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const uid_t nobody = 65534;
    const fs::path parent = fs::temp_directory_path() / ("vorlek-owner-" + randomId());
    fs::create_directories(parent / "data");
    fs::permissions(parent, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_EQ(::chown((parent / "data").c_str(), nobody, nobody), 0);
    const std::string dir = (parent / "data").string();
    EXPECT_TRUE(runHome({"init", dir}));
    EXPECT_TRUE(runHome({"invite", dir}));
    EXPECT_TRUE(runHome({"status", dir}));
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st;
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody) << e.path();
        files++;
    }
    EXPECT_GE(files, 5u);
    // A backup written where that user may write; the archive is its.
    fs::create_directories(parent / "backups");
    ASSERT_EQ(::chown((parent / "backups").c_str(), nobody, nobody), 0);
    EXPECT_TRUE(runHome({"backup", dir, (parent / "backups" / "f.tar").string()}));
    struct stat st;
    ASSERT_EQ(::stat((parent / "backups" / "f.tar").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    fs::remove_all(parent);
}

TEST(AdminText, WhereADeviceCameFrom) {
    struct Case {
        const char* addr;
        const char* path;
    } cases[] = {
        {"192.168.1.23", "home network"},
        {"10.0.0.5", "home network"},
        {"172.16.0.1", "home network"},
        {"172.32.0.1", "relay"},
        {"169.254.3.4", "home network"},
        {"[fd00::1]", "home network"},
        {"[fe80::1]", "home network"},
        {"[::ffff:192.168.1.9]", "home network"},
        {"203.0.113.7", "relay"},
        {"[2001:db8::1]", "relay"},
        {"127.0.0.1", "relay (tunnel on this machine)"},
        {"[::1]", "relay (tunnel on this machine)"},
        {"", "never connected"},
    };
    for (const auto& c : cases) EXPECT_EQ(home::networkPath(c.addr), c.path) << c.addr;
}

TEST(AdminText, HomeNetworkAddressesForTheFamilysProgram) {
    struct Case {
        const char* given;
        const char* addr;  // "" when refused
    } cases[] = {
        {"192.168.1.10", "192.168.1.10:8094"},
        {"192.168.1.10:9000", "192.168.1.10:9000"},
        {"maison.lan", "maison.lan:8094"},
        {"fd00::5", "[fd00::5]:8094"},
        {"[fd00::5]:8095", "[fd00::5]:8095"},
        {"", ""},
        {":8094", ""},
        {"192.168.1.10:0", ""},
        {"192.168.1.10:70000", ""},
        {"192.168.1.10:80a", ""},
        {"[fd00::5", ""},
        {"a b", ""},
    };
    for (const auto& c : cases) {
        std::string out;
        Error e = home::lanAddress(c.given, out);
        EXPECT_EQ(e ? std::string() : out, c.addr) << c.given << ": " << e.text;
    }
    EXPECT_FALSE(home::checkRelay("wss://relais.example.org"));
    EXPECT_TRUE(home::checkRelay("https://relais.example.org"));
    EXPECT_FALSE(home::checkDownload(""));
    EXPECT_TRUE(home::checkDownload("ftp://x"));
}

}  // namespace
}  // namespace vorlek::hometest
