// The station's watch over real folders, links and pseudo-terminals: what counts as a change on
// the way to a slot's device and what does not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "port_watch.h"
#include "pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

// A slot as a stable name leads to it: COM1 -> by-id/modem -> the pseudo-terminal's node.
struct Slot {
    ComLinkDir folder;
    PtyPair pty;
    std::string byId() const { return folder.path() + "/by-id/modem"; }
    std::string com() const { return folder.path() + "/COM1"; }
    Slot() {
        ::mkdir((folder.path() + "/by-id").c_str(), 0700);
        relink(byId(), pty.slavePath());
        relink(com(), byId());
    }
    static void relink(const std::string& link, const std::string& target) {
        ::unlink(link.c_str());
        EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    }
    static void renameOver(const std::string& link, const std::string& target) {
        const std::string next = link + ".next";
        EXPECT_EQ(::symlink(target.c_str(), next.c_str()), 0);
        EXPECT_EQ(std::rename(next.c_str(), link.c_str()), 0);
    }
};

TEST(PortWatch, CountsWhatChangesOnTheWayToTheNodeAndNothingElse) {
    const struct {
        const char* name;
        std::function<void(Slot&)> change;
        bool counted;
    } cases[] = {
        {"the link removed", [](Slot& s) { ::unlink(s.com().c_str()); }, true},
        {"the link made again as it was", [](Slot& s) { Slot::relink(s.com(), s.byId()); }, true},
        {"another link renamed over it, to the same node",
         [](Slot& s) { Slot::renameOver(s.com(), s.byId()); }, true},
        {"the link renamed away",
         [](Slot& s) { std::rename(s.com().c_str(), (s.com() + ".old").c_str()); }, true},
        {"the stable name made again", [](Slot& s) { Slot::relink(s.byId(), s.pty.slavePath()); },
         true},
        {"the node gone", [](Slot& s) { s.pty.closeMaster(); }, true},
        // udev sets a new node's owner and mode just after it appears: no departure.
        {"the node's mode changed", [](Slot& s) { ::chmod(s.pty.slavePath().c_str(), 0660); },
         false},
        {"the node's times changed",
         [](Slot& s) { ::utimensat(AT_FDCWD, s.pty.slavePath().c_str(), nullptr, 0); }, false},
        {"the link's times changed",
         [](Slot& s) { ::utimensat(AT_FDCWD, s.com().c_str(), nullptr, AT_SYMLINK_NOFOLLOW); },
         false},
        {"another slot's link made and removed",
         [](Slot& s) {
             Slot::relink(s.folder.path() + "/COM2", s.byId());
             ::unlink((s.folder.path() + "/COM2").c_str());
         },
         false},
        {"another pseudo-terminal made and gone", [](Slot&) { PtyPair other; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Slot slot;
        PortWatch watch(2);
        ASSERT_TRUE(watch.counting());
        watch.follow(1, slot.com());
        watch.collect();
        const std::uint64_t before = watch.changes(1);
        c.change(slot);
        watch.collect();
        EXPECT_EQ(watch.changes(1) != before, c.counted);
        EXPECT_EQ(watch.changes(0), 0u) << "a slot that watches nothing";
    }
}

// follow() watches the way as it is now: after the slot leads to another node, that node's
// going counts, and the old one's no longer does.
TEST(PortWatch, FollowsTheWayAnew) {
    Slot slot;
    PtyPair next;
    PortWatch watch(1);
    watch.follow(0, slot.com());
    Slot::relink(slot.byId(), next.slavePath());
    watch.collect();
    watch.follow(0, slot.com());
    const std::uint64_t before = watch.changes(0);
    slot.pty.closeMaster();
    watch.collect();
    EXPECT_EQ(watch.changes(0), before) << "the node it no longer leads to";
    next.closeMaster();
    watch.collect();
    EXPECT_GT(watch.changes(0), before);
}

// wait() returns as soon as a change is counted, and sleeps its time through other entries'
// changes in the folders it watches. Both bounds only grow under load.
TEST(PortWatch, WakesOnAChangeOnly) {
    Slot slot;
    PortWatch watch(1);
    watch.follow(0, slot.com());
    std::thread other([&] {
        for (int i = 0; i < 20; ++i) {
            Slot::relink(slot.folder.path() + "/COM2", slot.byId());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto start = Clock::now();
    watch.wait(std::chrono::milliseconds(300));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300)) << "woken by another link";
    other.join();
    EXPECT_EQ(watch.changes(0), 0u);
    std::thread swap([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Slot::renameOver(slot.com(), slot.byId());
    });
    start = Clock::now();
    watch.wait(std::chrono::seconds(20));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "not woken by the swap";
    swap.join();
    EXPECT_EQ(watch.changes(0), 1u);
}

}  // namespace
