#pragma once
// A minimal owning pointer for COM interfaces.

#include <unknwn.h>

#include <utility>

namespace qvl::wic {

template <class T>
class Com {
public:
    Com() = default;
    Com(const Com& other) : p_(other.p_) {
        if (p_ != nullptr) p_->AddRef();
    }
    Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Com& operator=(Com other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Com() { reset(); }

    void reset() noexcept {
        if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
    }
    // For out-parameters: releases what is held first.
    T** put() noexcept {
        reset();
        return &p_;
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace qvl::wic
