#pragma once
// A copyable callable bound to an object and one of its member functions,
// so the drop target can call back into the application without knowing it.

#include <cstring>
#include <memory>
#include <vector>

namespace qvl {

template <typename R, typename A>
class tDelegate {
public:
    struct iFunction {
        virtual R invoke(A argument) = 0;

        // The binding's identity, recorded when it is made; read by isValid only.
        void* objectAddress = nullptr;
        std::vector<unsigned char> methodBytes;

    protected:
        // Destroyed only through its concrete type (the shared pointer's deleter).
        ~iFunction() = default;
    };

    template <typename T, typename F>
    struct tDelegatePrivate final : iFunction {
        tDelegatePrivate(T* o, F m) : object(o), method(m) {
            this->objectAddress = const_cast<void*>(static_cast<const void*>(o));
            this->methodBytes.resize(sizeof(F));
            std::memcpy(this->methodBytes.data(), &m, sizeof(F));
        }

        R invoke(A argument) override {
            if (object == nullptr || method == nullptr) return R();
            return (object->*method)(static_cast<A>(argument));
        }

        T* object;  // not owned
        F method;
    };

    tDelegate() = default;

    template <typename T, typename C>
    tDelegate(T* object, R (C::*method)(A)) {
        bind(object, method);
    }
    template <typename T, typename C>
    tDelegate(const T* object, R (C::*method)(A) const) {
        bind(object, method);
    }

    // Copies share the binding; the shared pointer keeps assignment to self safe.
    tDelegate(const tDelegate&) = default;
    tDelegate& operator=(const tDelegate&) = default;
    ~tDelegate() = default;

    bool isValid() const noexcept {
        return binding != nullptr && binding->objectAddress != nullptr && !binding->methodBytes.empty();
    }

    R operator()(A argument) const {
        if (!isValid()) return R();
        return binding->invoke(static_cast<A>(argument));
    }

private:
    template <typename T, typename F>
    void bind(T* object, F method) {
        // Made whole before it replaces the old binding, so a failed
        // allocation leaves the delegate as it was.
        auto* made = new tDelegatePrivate<T, F>(object, method);
        std::shared_ptr<iFunction> fresh(made, [](iFunction* p) {
            delete static_cast<tDelegatePrivate<T, F>*>(p);
        });
        binding = std::move(fresh);
    }

    std::shared_ptr<iFunction> binding;
};

}  // namespace qvl
