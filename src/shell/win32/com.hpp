#pragma once

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <utility>

namespace kelvor::shell::win32 {

// Owns one reference to a COM interface and releases it when it goes.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : m_pointer(other.m_pointer) {
        if (m_pointer != nullptr) {
            m_pointer->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_pointer, other.m_pointer);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes an interface pointer that arrived with a reference the caller must release (an out value).
    static ComPtr adopt(T* pointer) {
        ComPtr owned;
        owned.m_pointer = pointer;
        return owned;
    }
    // Keeps an interface pointer that was lent (a handler's argument): adds a reference of its own.
    static ComPtr share(T* pointer) {
        if (pointer != nullptr) {
            pointer->AddRef();
        }
        return adopt(pointer);
    }

    void reset() {
        if (T* pointer = std::exchange(m_pointer, nullptr); pointer != nullptr) {
            pointer->Release();
        }
    }
    // For an out parameter: releases what is held and hands the slot over.
    T** put() {
        reset();
        return &m_pointer;
    }
    T* get() const { return m_pointer; }
    T* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }

private:
    T* m_pointer = nullptr;
};

// Another interface of the same object, or nothing when the object does not have it (an older
// runtime lacks the newer interfaces).
template <class Wanted, class Held>
ComPtr<Wanted> query(const ComPtr<Held>& object) {
    Wanted* wanted = nullptr;
    if (object && FAILED(object->QueryInterface(__uuidof(Wanted), reinterpret_cast<void**>(&wanted)))) {
        wanted = nullptr;
    }
    return ComPtr<Wanted>::adopt(wanted);
}

// A C++ exception must not unwind into the engine, which is not C++ and would end the process: the
// handler answers E_FAIL instead. The first such failure is written to the error stream.
inline HRESULT escaped_exception() {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        std::fputs("KELVOR: an exception escaped a WebView2 handler; the handler answered E_FAIL\n", stderr);
        std::fflush(stderr);
    }
    return E_FAIL;
}

template <class Interface, class Signature>
class Handler;

// A completion or event handler of one WebView2 handler interface, calling a C++ function with the
// interface's own Invoke parameters. The engine keeps the handler alive by its reference count;
// QueryInterface answers only the handler's own interface and IUnknown.
template <class Interface, class... Arguments>
class Handler<Interface, HRESULT (Interface::*)(Arguments...)> final : public Interface {
public:
    using Function = std::function<HRESULT(Arguments...)>;
    explicit Handler(Function function) : m_function(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, __uuidof(Interface)) || IsEqualIID(iid, __uuidof(IUnknown))) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
        try {
            return m_function(arguments...);
        } catch (...) {
            return escaped_exception();
        }
    }

private:
    ~Handler() = default;
    Function m_function;
    std::atomic<ULONG> m_references{1};
};

// A new handler holding one reference, which the caller passes to the engine and then lets go of
// (the engine takes its own).
template <class Interface, class Function>
ComPtr<Interface> make_handler(Function function) {
    using Implementation = Handler<Interface, decltype(&Interface::Invoke)>;
    return ComPtr<Interface>::adopt(new Implementation(typename Implementation::Function(std::move(function))));
}

} // namespace kelvor::shell::win32
