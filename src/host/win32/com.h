// Small COM helpers for the WebView2 backend: a handler object for any Invoke-only callback
// interface, interface queries by IID, and task-memory strings. mingw-w64's WRL has ComPtr
// but no Callback or RuntimeClass, so the objects the runtime calls back are ours.
#pragma once

//  Threading: WebView2 calls every handler on the user-interface thread that created the
//  environment (a single-threaded apartment); reference counts are atomic all the same.

// COM interfaces have no virtual destructor by design: objects end through Release(), never
// through delete on an interface pointer. Every file that implements one includes this header.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <string>
#include <utility>

namespace orvella::host::win32 {

using Microsoft::WRL::ComPtr;

// The interface behind `from` as T (IID given, since mingw's headers carry no __uuidof for the
// SDK's interfaces); empty when the object does not have it.
template <typename T, typename U>
ComPtr<T> query(U* from, REFIID iid)
{
    ComPtr<T> out;
    if (from != nullptr)
        from->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
    return out;
}

// Takes a string the runtime allocated with CoTaskMemAlloc and frees it.
class TaskString {
public:
    TaskString() = default;
    ~TaskString() { CoTaskMemFree(m_text); }
    TaskString(const TaskString&) = delete;
    TaskString& operator=(const TaskString&) = delete;
    LPWSTR* out() { return &m_text; }
    std::wstring str() const { return m_text != nullptr ? std::wstring(m_text) : std::wstring(); }
    bool empty() const { return m_text == nullptr; }

private:
    LPWSTR m_text = nullptr;
};

// A copy of the text in task memory, as the runtime expects from getters.
inline HRESULT task_copy(const std::wstring& text, LPWSTR* out)
{
    if (out == nullptr)
        return E_POINTER;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*out == nullptr)
        return E_OUTOFMEMORY;
    std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
    return S_OK;
}

// Reference counting and IUnknown for one object that offers the interfaces it is told.
template <typename Derived>
class RefCounted {
public:
    ULONG add_ref() { return ++m_refs; }
    ULONG release()
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete static_cast<Derived*>(this);
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

namespace detail {
template <typename Method>
struct InvokeSignature;
template <typename C, typename... A>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
    template <typename Interface, typename Fn>
    class Handler final : public Interface, public RefCounted<Handler<Interface, Fn>> {
    public:
        Handler(REFIID iid, Fn fn) : m_iid(iid), m_fn(std::move(fn)) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
        {
            if (out == nullptr)
                return E_POINTER;
            if (iid != m_iid && iid != IID_IUnknown) {
                *out = nullptr;
                return E_NOINTERFACE;
            }
            *out = static_cast<Interface*>(this);
            this->add_ref();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return this->add_ref(); }
        ULONG STDMETHODCALLTYPE Release() override { return this->release(); }
        HRESULT STDMETHODCALLTYPE Invoke(A... args) override
        {
            // Nothing may leave a COM callback.
            try {
                return m_fn(args...);
            } catch (...) {
                return E_UNEXPECTED;
            }
        }

    private:
        IID m_iid;
        Fn m_fn;
    };
};
}  // namespace detail

// A handler object for `Interface` (any ICoreWebView2...Handler) that calls `fn` with Invoke's
// arguments and returns its HRESULT. The caller holds the one reference.
template <typename Interface, typename Fn>
ComPtr<Interface> make_handler(REFIID iid, Fn fn)
{
    using Handler = typename detail::InvokeSignature<decltype(&Interface::Invoke)>::template Handler<Interface, Fn>;
    ComPtr<Interface> out;
    out.Attach(new Handler(iid, std::move(fn)));
    return out;
}

}  // namespace orvella::host::win32
