#pragma once

#include <utility>

namespace kelvora {

// One hold on a `T`, dropped by `release` when the hold ends; moves, never copies. A work item that owns what it
// names this way gives it back wherever it ends, queued or not, also when memory runs out as it is queued.
template <typename T, void (*release)(T*)>
class held {
public:
    held() = default;
    explicit held(T* value) : m_value(value) {}
    ~held() { reset(); }
    held(held&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
    held& operator=(held&& other) noexcept {
        if (this != &other) {
            reset();
            m_value = std::exchange(other.m_value, nullptr);
        }
        return *this;
    }
    held(const held&) = delete;
    held& operator=(const held&) = delete;

    T* get() const { return m_value; }
    explicit operator bool() const { return m_value != nullptr; }

private:
    void reset() {
        if (m_value != nullptr) {
            release(std::exchange(m_value, nullptr));
        }
    }

    T* m_value = nullptr;
};

}  // namespace kelvora
