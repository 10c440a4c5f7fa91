/*
 * Checks that a queue file written through one MqttQueueFile can be read back by a fresh one over
 * the same path. Rewrite replaces the contents. Append adds messages and, as the cases show, drops
 * those below its second argument. Load returns at most the given number of the newest records.
 * Each case writes inside its own scope, so the writer is gone before the second object loads the
 * file. A second test cuts the file at every byte and checks that a truncated file still yields
 * its whole leading records.
 */
#include "mqtt/mqtt_queue_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace hygro {
namespace {

// Builds messages for seqs first through last inclusive. Every field follows from s alone, so two
// calls over the same range give equal messages, and loaded records can be compared against one
// list.
std::deque<MqttQueued> Messages(std::uint64_t first, std::uint64_t last) {
    std::deque<MqttQueued> out;
    for (std::uint64_t s = first; s <= last; ++s) {
        auto m = std::make_shared<MqttMessage>();
        m->topic = "p/" + std::to_string(s) + "/state";
        // The payload ends with s % 3 bytes of 0xFF, so records differ in length and carry bytes
        // that are not text: seq 5 gets two, seq 3 none.
        m->payload = std::string("{\"seq\": ") + std::to_string(s) + "}\n\0x" + std::string(s % 3, '\xFF');
        // Even seqs are retained and odd ones are not, so a swapped retain flag shows in the
        // comparison.
        m->retain = s % 2 == 0;
        out.push_back({s, std::move(m), false});
    }
    return out;
}

std::vector<std::uint64_t> Seqs(const std::deque<MqttQueued>& q) {
    std::vector<std::uint64_t> out;
    for (const auto& m : q)
        out.push_back(m.seq);
    return out;
}

TEST(MqttQueueFile, WhatAnEarlierRunLeft) {
    const auto all = Messages(1, 6);
    const struct {
        const char* name;
        std::function<void(MqttQueueFile&)> write;
        std::size_t max;
        std::vector<std::uint64_t> want;
    } cases[] = {
        {"nothing written", [](MqttQueueFile&) {}, 100, {}},
        {"rewritten", [&](MqttQueueFile& f) { f.Rewrite(Messages(3, 6)); }, 100, {3, 4, 5, 6}},
        {"appended, some delivered",
         [&](MqttQueueFile& f) {
             // After an empty rewrite, the second Append's 3 leaves seqs 1 and 2 out of the load,
             // while seq 3 from the first batch stays.
             f.Rewrite({});
             f.Append({all[0], all[1], all[2]}, 1);
             f.Append({all[3], all[4]}, 3);
         },
         100,
         {3, 4, 5}},
        {"everything delivered",
         [&](MqttQueueFile& f) {
             f.Rewrite(Messages(1, 2));
             f.Append({}, 3);
         },
         100,
         {}},
        {"more than the queue holds: the newest",
         [&](MqttQueueFile& f) { f.Rewrite(Messages(1, 6)); },
         2,
         {5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        {
            // The writer lives only in this block, so it is closed before the file is read back as
            // a later run would read it.
            MqttQueueFile f(dir / "q.bin");
            c.write(f);
        }
        // A new object over the same path reads the file as the next run would; c.max caps how
        // many records come back.
        const auto got = MqttQueueFile(dir / "q.bin").Load(c.max);
        EXPECT_EQ(Seqs(got), c.want);
        for (const auto& m : got) {
            // all holds seqs 1..6 in order, so seq n sits at index n - 1.
            const auto& orig = *all[m.seq - 1].message;
            EXPECT_EQ(m.message->topic, orig.topic);
            EXPECT_EQ(m.message->payload, orig.payload);
            EXPECT_EQ(m.message->retain, orig.retain);
        }
    }
}

// A crash can leave any prefix of the file: every whole record before the cut still counts.
TEST(MqttQueueFile, ACutFileKeepsItsWholeRecords) {
    test::TempDir dir;
    {
        MqttQueueFile f(dir / "q.bin");
        f.Rewrite(Messages(1, 3));
    }
    const std::string bytes = test::ReadFile(dir / "q.bin");
    std::size_t lastCount = 0;
    // Every prefix length from 0 to the whole file is tried, as a crash at that byte would leave
    // it.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        test::WriteFile(dir / "cut.bin", bytes.substr(0, cut));
        const auto got = MqttQueueFile(dir / "cut.bin").Load(100);
        // A longer prefix may never yield fewer records, and what it yields must be seqs 1, 2, ...
        // in order.
        EXPECT_GE(got.size(), lastCount) << cut;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].seq, i + 1) << cut;
        lastCount = got.size();
    }
    // The last prefix tried is the full file, which must give back all three records.
    EXPECT_EQ(lastCount, 3u);
    test::WriteFile(dir / "junk.bin", "not a queue file at all");
    // Bytes that are not a queue file load as an empty queue rather than failing.
    EXPECT_TRUE(MqttQueueFile(dir / "junk.bin").Load(100).empty());
}

} // namespace
} // namespace hygro
