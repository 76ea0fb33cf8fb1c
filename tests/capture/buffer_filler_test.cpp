// SPDX-License-Identifier: GPL-3.0-or-later
// The buffer filler on its own: bytes, holes and silence into queued buffers, and the order in
// which the buffers leave the queue.
#include "buffer_filler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace orvalis {
namespace {

// What the server recorded, byte n of it numbered n (mod 251), so that a lost, repeated or
// misplaced byte shows.
std::vector<std::uint8_t> recorded(std::size_t from, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((from + i) % 251);
    return bytes;
}

Fragment fragment_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.data(), bytes.size()};
}

class buffer_filler : public ::testing::Test {
  protected:
    struct Slot {
        explicit Slot(std::uint32_t length) : bytes(length, 0xEE) {
            buffer.data = bytes.data();
            buffer.buffer_length = length;
            buffer.bytes_recorded = 99;
            buffer.state = BufferState::prepared;
        }
        std::vector<std::uint8_t> bytes;  // 0xEE where nothing was written
        WaveBuffer buffer;
    };

    // `n` buffers of `length` bytes, all queued.
    void queue_new(int n, std::uint32_t length) {
        for (int i = 0; i < n; ++i) {
            slots.emplace_back(length);
            filler.queue(slots.back().buffer);
        }
    }
    WaveBuffer* buffer(std::size_t i) { return &slots[i].buffer; }
    // Every buffer that is full, out of the queue, in order.
    std::vector<WaveBuffer*> take_full() {
        std::vector<WaveBuffer*> full;
        while (WaveBuffer* b = filler.take_full()) full.push_back(b);
        return full;
    }

    std::deque<Slot> slots;  // never moved: the filler holds their buffers
    BufferFiller filler;
};

TEST_F(buffer_filler, queued_buffers_start_empty_and_leave_done_and_whole_when_full) {
    queue_new(2, 8);
    EXPECT_EQ(buffer(0)->state, BufferState::queued);
    EXPECT_EQ(buffer(0)->bytes_recorded, 0u);
    EXPECT_EQ(filler.take_full(), nullptr) << "empty is not full";

    const auto bytes = recorded(0, 8);
    EXPECT_TRUE(filler.take(fragment_of(bytes)));
    EXPECT_EQ(filler.take_full(), buffer(0));
    EXPECT_EQ(filler.take_full(), nullptr) << "the next one has nothing yet";
    EXPECT_EQ(buffer(0)->state, BufferState::done);
    EXPECT_EQ(buffer(0)->bytes_recorded, 8u);
    EXPECT_EQ(slots[0].bytes, bytes);
    EXPECT_EQ(buffer(1)->state, BufferState::queued);
    EXPECT_FALSE(filler.empty());
}

// Data comes in pieces of any size (2204, 4 and 4396 bytes have been seen): each buffer holds
// the stream's bytes in order, whatever the pieces were.
TEST_F(buffer_filler, data_split_across_buffers_keeps_its_order) {
    queue_new(3, static_cast<std::uint32_t>(kBufferBytes));
    std::size_t sent = 0;
    std::vector<WaveBuffer*> handed_back;
    for (const std::size_t size : {2204u, 4u, 4396u, 1u, 4400u, 2195u}) {
        const auto bytes = recorded(sent, size);
        for (int tries = 0; !filler.take(fragment_of(bytes)); ++tries) {
            ASSERT_LT(tries, 3) << "the fragment of " << size << " bytes is never all taken";
            for (WaveBuffer* b : take_full()) handed_back.push_back(b);
        }
        for (WaveBuffer* b : take_full()) handed_back.push_back(b);
        sent += size;
    }
    ASSERT_EQ(sent, 3 * kBufferBytes);
    EXPECT_EQ(handed_back, (std::vector<WaveBuffer*>{buffer(0), buffer(1), buffer(2)}));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(slots[i].bytes, recorded(i * kBufferBytes, kBufferBytes)) << "buffer " << i;
    }
    EXPECT_TRUE(filler.empty());
}

// A fragment larger than the room left is offered again until all of it is in: what waits for
// a buffer goes into the next one queued, from where it stopped.
TEST_F(buffer_filler, a_fragment_larger_than_a_buffer_is_taken_over_several) {
    queue_new(2, 8);
    const auto bytes = recorded(0, 20);
    EXPECT_FALSE(filler.take(fragment_of(bytes)));
    EXPECT_EQ(take_full(), (std::vector<WaveBuffer*>{buffer(0)}));
    EXPECT_FALSE(filler.take(fragment_of(bytes)));
    EXPECT_EQ(take_full(), (std::vector<WaveBuffer*>{buffer(1)}));

    // Nothing queued: nothing is taken and the fragment waits where it was.
    EXPECT_FALSE(filler.take(fragment_of(bytes)));
    filler.queue(*buffer(0));  // handed back, then queued again
    EXPECT_TRUE(filler.take(fragment_of(bytes)));
    EXPECT_EQ(filler.take_full(), nullptr);

    EXPECT_EQ(slots[1].bytes, recorded(8, 8));
    EXPECT_EQ(std::vector<std::uint8_t>(slots[0].bytes.begin(), slots[0].bytes.begin() + 4),
              recorded(16, 4));
    // The next fragment begins at its own start, behind the last one's bytes.
    const auto next = recorded(20, 4);
    EXPECT_TRUE(filler.take(fragment_of(next)));
    EXPECT_EQ(take_full(), (std::vector<WaveBuffer*>{buffer(0)}));
    EXPECT_EQ(slots[0].bytes, recorded(16, 8));
}

// Where the server recorded nothing, nothing is written: the buffer goes on where it was.
TEST_F(buffer_filler, a_hole_is_taken_whole_and_writes_nothing) {
    queue_new(1, 8);
    const auto before = recorded(0, 6);
    const auto after = recorded(6, 2);
    EXPECT_TRUE(filler.take(fragment_of(before)));
    EXPECT_TRUE(filler.take({nullptr, 100}));
    EXPECT_EQ(filler.take_full(), nullptr);
    EXPECT_TRUE(filler.take(fragment_of(after)));
    EXPECT_EQ(filler.take_full(), buffer(0));
    EXPECT_EQ(slots[0].bytes, recorded(0, 8));
}

TEST_F(buffer_filler, silence_is_zeros_up_to_the_room_in_the_front_buffer) {
    EXPECT_EQ(filler.add_silence(8), 0u) << "with nothing queued it is not kept";
    queue_new(2, 8);
    const auto bytes = recorded(0, 3);
    EXPECT_TRUE(filler.take(fragment_of(bytes)));
    EXPECT_EQ(filler.add_silence(2), 2u);
    EXPECT_EQ(filler.add_silence(100), 3u);
    EXPECT_EQ(filler.add_silence(100), 0u) << "a full buffer takes no more";
    EXPECT_EQ(filler.take_full(), buffer(0));
    EXPECT_EQ(slots[0].bytes, (std::vector<std::uint8_t>{0, 1, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(filler.add_silence(100), 8u) << "the next buffer";
}

// The buffers leave in the order queued; one queued again goes behind the others.
TEST_F(buffer_filler, buffers_are_handed_back_in_the_order_queued) {
    queue_new(3, 4);
    std::vector<WaveBuffer*> order;
    for (std::size_t round = 0; round < 5; ++round) {
        const auto bytes = recorded(4 * round, 4);
        EXPECT_TRUE(filler.take(fragment_of(bytes)));
        WaveBuffer* full = filler.take_full();
        ASSERT_NE(full, nullptr);
        order.push_back(full);
        filler.queue(*full);
    }
    EXPECT_EQ(order,
              (std::vector<WaveBuffer*>{buffer(0), buffer(1), buffer(2), buffer(0), buffer(1)}));
    EXPECT_EQ(slots[0].bytes, recorded(12, 4));
}

// A reset: every buffer back in queue order, the partly filled one first with the bytes it
// holds, the others with none; the next buffer queued fills from its start.
TEST_F(buffer_filler, a_reset_takes_every_buffer_back_the_partly_filled_one_first) {
    queue_new(3, 8);
    const auto bytes = recorded(0, 5);
    EXPECT_TRUE(filler.take(fragment_of(bytes)));

    EXPECT_EQ(filler.take_all(), (std::vector<WaveBuffer*>{buffer(0), buffer(1), buffer(2)}));
    EXPECT_TRUE(filler.empty());
    EXPECT_EQ(buffer(0)->bytes_recorded, 5u);
    EXPECT_EQ(buffer(1)->bytes_recorded, 0u);
    EXPECT_EQ(buffer(2)->bytes_recorded, 0u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(buffer(i)->state, BufferState::done) << i;
    EXPECT_TRUE(filler.take_all().empty()) << "nothing is handed back twice";

    filler.queue(*buffer(2));
    const auto next = recorded(5, 8);
    EXPECT_TRUE(filler.take(fragment_of(next)));
    EXPECT_EQ(filler.take_full(), buffer(2));
    EXPECT_EQ(slots[2].bytes, next);
}

// The fragment under way survives a reset (libpulse still holds it until it is dropped) but
// not its stream: forgotten, the next take begins a fresh fragment.
TEST_F(buffer_filler, a_fragment_under_way_is_kept_through_a_reset_until_forgotten) {
    queue_new(1, 4);
    const auto bytes = recorded(0, 10);
    EXPECT_FALSE(filler.take(fragment_of(bytes)));
    (void)filler.take_all();
    queue_new(1, 4);
    EXPECT_FALSE(filler.take(fragment_of(bytes)));
    EXPECT_EQ(slots[1].bytes, recorded(4, 4));

    (void)filler.take_full();
    filler.forget_fragment();
    queue_new(1, 4);
    const auto fresh = recorded(50, 4);
    EXPECT_TRUE(filler.take(fragment_of(fresh)));
    EXPECT_EQ(slots[2].bytes, fresh);
}

// A closed device: the queued buffers are never handed back and nothing of the fragment under
// way is kept; a buffer queued afterwards starts a fresh round.
TEST_F(buffer_filler, closing_forgets_the_queue_and_the_fragment_under_way) {
    queue_new(2, 8);
    const auto bytes = recorded(0, 12);
    EXPECT_FALSE(filler.take(fragment_of(bytes)));
    filler.clear();
    EXPECT_TRUE(filler.empty());
    EXPECT_EQ(filler.take_full(), nullptr);
    EXPECT_TRUE(filler.take_all().empty());

    queue_new(1, 8);
    const auto fresh = recorded(100, 8);
    EXPECT_TRUE(filler.take(fragment_of(fresh)));
    EXPECT_EQ(filler.take_full(), buffer(2));
    EXPECT_EQ(slots[2].bytes, fresh);
}

}  // namespace
}  // namespace orvalis
