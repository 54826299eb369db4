// The values of the EE's memory-mapped registers that have no state of their own elsewhere.
// The game thread and the VIF worker look registers up with no lock while either may create one:
// the word registers of the I/O window (0x10000000-0x1000FFFF) and of the GS privileged window
// (0x12000000-0x12001FFF) live in a table of fixed shape, allocated once and only cleared at
// reset, where creating a register sets its "present" mark and moves nothing. Any other address
// goes to a map whose every lookup and insertion takes the store's lock; its entries do not move
// when it grows, so a reference handed out stays good until the next clear.
// The interface is a map's: find/end, count, at, operator[], clear, and a comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

class IoRegisterStore {
public:
    // The slot of a present register: entry->first is its address, entry->second its value.
    class iterator {
    public:
        struct value_type {
            uint32_t first;
            uint32_t& second;
        };
        iterator() = default;
        iterator(uint32_t address, uint32_t* slot) : slot_(slot) { entry_.emplace(value_type{address, *slot}); }
        iterator(const iterator& other) : slot_(other.slot_) {
            if (other.entry_) entry_.emplace(*other.entry_);
        }
        iterator& operator=(const iterator& other) {
            if (this != &other) {
                slot_ = other.slot_;
                entry_.reset();
                if (other.entry_) entry_.emplace(*other.entry_);
            }
            return *this;
        }
        const value_type* operator->() const { return &*entry_; }
        const value_type& operator*() const { return *entry_; }
        bool operator==(const iterator& other) const { return slot_ == other.slot_; }

    private:
        uint32_t* slot_ = nullptr;
        std::optional<value_type> entry_;
    };

    IoRegisterStore() : values_(kTableWords, 0), present_(kTableWords, 0) { others_.max_load_factor(1.0f); }
    IoRegisterStore(const IoRegisterStore& other) { *this = other; }
    IoRegisterStore& operator=(const IoRegisterStore& other) {
        if (this == &other) return *this;
        std::scoped_lock lock(mutex_, other.mutex_);
        values_ = other.values_;
        present_ = other.present_;
        others_ = other.others_;
        return *this;
    }

    // No insertion; end() when the register was never created.
    iterator find(uint32_t address) const {
        size_t i;
        if (tableIndex(address, i)) {
            if (!isPresent(i)) return {};
            return {address, const_cast<uint32_t*>(&values_[i])};
        }
        std::lock_guard lock(mutex_);
        auto it = others_.find(address);
        if (it == others_.end()) return {};
        return {address, const_cast<uint32_t*>(&it->second)};
    }
    iterator end() const { return {}; }
    size_t count(uint32_t address) const { return find(address) == end() ? 0 : 1; }
    uint32_t& at(uint32_t address) const {
        const iterator it = find(address);
        if (it == end()) throw std::out_of_range("no I/O register at this address");
        return it->second;
    }
    // The value, 0 for a register never created; creates nothing.
    uint32_t peek(uint32_t address) const {
        size_t i;
        if (tableIndex(address, i))
            return isPresent(i) ? __atomic_load_n(&values_[i], __ATOMIC_RELAXED) : 0;
        std::lock_guard lock(mutex_);
        auto it = others_.find(address);
        return it == others_.end() ? 0 : it->second;
    }
    // The register's value, created as 0 when missing.
    uint32_t& operator[](uint32_t address) {
        size_t i;
        if (tableIndex(address, i)) [[likely]] {
            if (!isPresent(i)) [[unlikely]] __atomic_store_n(&present_[i], 1, __ATOMIC_RELEASE);
            return values_[i];
        }
        std::lock_guard lock(mutex_);
        return others_[address];
    }
    // Forgets every register (reset). No other thread may hold a reference across it.
    void clear() {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < kTableWords; ++i) {
            __atomic_store_n(&present_[i], 0, __ATOMIC_RELAXED);
            __atomic_store_n(&values_[i], 0, __ATOMIC_RELAXED);
        }
        others_.clear();
    }
    bool operator==(const IoRegisterStore& other) const {
        if (this == &other) return true;
        std::scoped_lock lock(mutex_, other.mutex_);
        return values_ == other.values_ && present_ == other.present_ && others_ == other.others_;
    }

    // Where a word register of the two windows lives in the table.
    static bool tableIndex(uint32_t address, size_t& index) {
        if ((address & 0xFFFF0003u) == 0x10000000u) {
            index = (address & 0xFFFFu) >> 2;
            return true;
        }
        if ((address & 0xFFFFE003u) == 0x12000000u) {
            index = kIoWindowWords + ((address & 0x1FFFu) >> 2);
            return true;
        }
        return false;
    }

private:
    static constexpr size_t kIoWindowWords = 0x10000 / 4;
    static constexpr size_t kTableWords = kIoWindowWords + 0x2000 / 4;

    bool isPresent(size_t i) const { return __atomic_load_n(&present_[i], __ATOMIC_ACQUIRE) != 0; }

    // Sized at construction and never resized: a lookup never meets a moving table.
    std::vector<uint32_t> values_;
    std::vector<uint8_t> present_;
    std::unordered_map<uint32_t, uint32_t> others_;  // addresses outside the windows, under mutex_
    mutable std::mutex mutex_;
};
