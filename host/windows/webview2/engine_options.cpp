/*
 * Builds the COM objects that carry browser environment options and custom URI scheme
 * registrations, with hand-filled function tables in place of compiler-made virtual ones. Each
 * object embeds one face per interface, and a face pairs a table pointer with a pointer back to
 * its owner. A call arrives with the face as self, the static method recovers the owner from it,
 * and the owner's fields are read or replaced. The factory at the end moves the schemes into an
 * options object, which wraps each one in its own registration object.
 */
#include "engine_options.hpp"

#include <utility>

#include "com_object.hpp"

namespace zk::host::webview2 {

namespace {

// Gives the caller its own copy of the string. A null result from the copy is reported as
// E_OUTOFMEMORY, and *out is then null too.
HRESULT copy_out(const std::wstring& value, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = task_mem_copy(value);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A null value is stored as an empty string, since assigning a null pointer to a std::wstring is
// undefined. The put methods for arguments, language and target all rely on this.
HRESULT store(std::wstring& into, LPCWSTR value) {
  into = value ? value : L"";
  return S_OK;
}

class SchemeRegistration final : public ComBase {
 public:
  explicit SchemeRegistration(CustomScheme scheme) : scheme_(std::move(scheme)) {
    // Both face fields must be set before get() hands the face out: calls are dispatched through
    // the table, and of() finds this object through owner.
    face_.iface.table = &kTable;
    face_.owner = this;
  }
  abi::CustomSchemeRegistration* get() { return &face_.iface; }
  // IUnknown and the registration interface share one face, so both queries yield the same
  // address. An unknown iid yields null, and no reference is added here.
  void* query(REFIID iid) override {
    return IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, abi::CustomSchemeRegistration::iid)
               ? &face_.iface
               : nullptr;
  }

 private:
  using I = abi::CustomSchemeRegistration;
  // Returns a mutable reference into the owner, so the put methods change the stored scheme in
  // place.
  static CustomScheme& of(I* self) {
    return static_cast<SchemeRegistration*>(Face<I>::owner_of(self))->scheme_;
  }
  static HRESULT STDMETHODCALLTYPE get_name(I* self, LPWSTR* name) {
    return copy_out(of(self).name, name);
  }
  static HRESULT STDMETHODCALLTYPE get_secure(I* self, BOOL* value) {
    if (value == nullptr) return E_POINTER;
    *value = of(self).treat_as_secure ? TRUE : FALSE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_secure(I* self, BOOL value) {
    // Any nonzero BOOL collapses to true, so putting 5 reads back as TRUE, which is 1.
    of(self).treat_as_secure = value != FALSE;
    return S_OK;
  }
  // Returns a CoTaskMemAlloc array of separately allocated strings, so the caller has to free
  // every string and then the array. The outputs are zeroed first and filled in only once all
  // copies exist, so a failure or an empty list leaves a count of 0 and a null array.
  static HRESULT STDMETHODCALLTYPE get_origins(I* self, UINT32* count, LPWSTR** origins) {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    const auto& list = of(self).allowed_origins;
    *count = 0;
    *origins = nullptr;
    if (list.empty()) return S_OK;
    auto* array = static_cast<LPWSTR*>(::CoTaskMemAlloc(list.size() * sizeof(LPWSTR)));
    if (array == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < list.size(); ++i) {
      array[i] = task_mem_copy(list[i]);
      if (array[i] == nullptr) {
        // Undoes the partial work: if the copy at i = 2 fails, strings 0 and 1 are freed, then the
        // array itself.
        for (std::size_t j = 0; j < i; ++j) ::CoTaskMemFree(array[j]);
        ::CoTaskMemFree(array);
        return E_OUTOFMEMORY;
      }
    }
    *count = static_cast<UINT32>(list.size());
    *origins = array;
    return S_OK;
  }
  // Replaces the whole list. A count of 0 clears it, even with a null array, and a null entry
  // becomes an empty string.
  static HRESULT STDMETHODCALLTYPE set_origins(I* self, UINT32 count, LPCWSTR* origins) {
    if (count > 0 && origins == nullptr) return E_POINTER;
    std::vector<std::wstring> list;
    for (UINT32 i = 0; i < count; ++i) list.emplace_back(origins[i] ? origins[i] : L"");
    of(self).allowed_origins = std::move(list);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_authority(I* self, BOOL* value) {
    if (value == nullptr) return E_POINTER;
    *value = of(self).has_authority ? TRUE : FALSE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_authority(I* self, BOOL value) {
    of(self).has_authority = value != FALSE;
    return S_OK;
  }
  // The initializers are positional, so their order must match the slot order of the table type;
  // swapping two entries of the same signature would compile and misroute calls.
  static constexpr abi::CustomSchemeRegistrationTable kTable{&Face<I>::query_interface,
                                                             &Face<I>::add_ref,
                                                             &Face<I>::release,
                                                             &get_name,
                                                             &get_secure,
                                                             &put_secure,
                                                             &get_origins,
                                                             &set_origins,
                                                             &get_authority,
                                                             &put_authority};

  Face<I> face_{};
  CustomScheme scheme_;
};

// Exposes two interfaces from one object. Each has its own face and table, while both faces name
// the same owner and so share its fields.
class EnvironmentOptionsObject final : public ComBase {
 public:
  explicit EnvironmentOptionsObject(std::vector<CustomScheme> schemes) {
    options_.iface.table = &kOptionsTable;
    options_.owner = this;
    options4_.iface.table = &kOptions4Table;
    options4_.owner = this;
    for (auto& scheme : schemes) {
      // The scheme is moved out of the by-value parameter into a heap object, and the list holds
      // it through its interface pointer, the same form in which set_registrations stores entries.
      auto* registration = new SchemeRegistration(std::move(scheme));
      registrations_.emplace_back(registration->get());
    }
  }
  abi::EnvironmentOptions* get() { return &options_.iface; }
  void* query(REFIID iid) override {
    // IUnknown is always the first interface: one identity for the object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, abi::EnvironmentOptions::iid)) {
      return &options_.iface;
    }
    // get() returns only the base options face, so a holder of that pointer reaches the scheme
    // registration methods through this query.
    if (IsEqualIID(iid, abi::EnvironmentOptions4::iid)) return &options4_.iface;
    return nullptr;
  }

 private:
  using O = abi::EnvironmentOptions;
  using O4 = abi::EnvironmentOptions4;
  static EnvironmentOptionsObject& of(O* self) {
    return *static_cast<EnvironmentOptionsObject*>(Face<O>::owner_of(self));
  }
  // Counterpart of of() for the second face. Self must be the O4 face here, because owner_of is
  // instantiated for each face type.
  static EnvironmentOptionsObject& of4(O4* self) {
    return *static_cast<EnvironmentOptionsObject*>(Face<O4>::owner_of(self));
  }

  static HRESULT STDMETHODCALLTYPE get_arguments(O* self, LPWSTR* value) {
    return copy_out(of(self).arguments_, value);
  }
  static HRESULT STDMETHODCALLTYPE put_arguments(O* self, LPCWSTR value) {
    return store(of(self).arguments_, value);
  }
  static HRESULT STDMETHODCALLTYPE get_language(O* self, LPWSTR* value) {
    return copy_out(of(self).language_, value);
  }
  static HRESULT STDMETHODCALLTYPE put_language(O* self, LPCWSTR value) {
    return store(of(self).language_, value);
  }
  static HRESULT STDMETHODCALLTYPE get_target(O* self, LPWSTR* value) {
    return copy_out(of(self).target_, value);
  }
  static HRESULT STDMETHODCALLTYPE put_target(O* self, LPCWSTR value) {
    return store(of(self).target_, value);
  }
  static HRESULT STDMETHODCALLTYPE get_sign_on(O* self, BOOL* value) {
    if (value == nullptr) return E_POINTER;
    *value = of(self).single_sign_on_;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_sign_on(O* self, BOOL value) {
    // The BOOL is kept as given, without the normalizing done for the scheme flags, so putting 5
    // reads back as 5.
    of(self).single_sign_on_ = value;
    return S_OK;
  }

  // Follows the same output protocol as get_origins, but the elements are interface pointers to
  // the live registrations, not copies. Changes made through them are therefore seen by this
  // object.
  static HRESULT STDMETHODCALLTYPE get_registrations(O4* self, UINT32* count,
                                                     abi::CustomSchemeRegistration*** out) {
    if (count == nullptr || out == nullptr) return E_POINTER;
    const auto& list = of4(self).registrations_;
    *count = 0;
    *out = nullptr;
    if (list.empty()) return S_OK;
    auto* array = static_cast<abi::CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(list.size() * sizeof(abi::CustomSchemeRegistration*)));
    if (array == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < list.size(); ++i) {
      array[i] = list[i].get();
      // The returned array carries its own reference to each element, which the caller must
      // release; without it, that release would drop the reference held by registrations_.
      array[i]->AddRef();
    }
    *count = static_cast<UINT32>(list.size());
    *out = array;
    return S_OK;
  }
  // Replaces the whole list, and a count of 0 clears it. The new list is built aside, so a null
  // entry at index 1 of 3 returns E_INVALIDARG with the old registrations intact and the local
  // list destroyed.
  static HRESULT STDMETHODCALLTYPE set_registrations(O4* self, UINT32 count,
                                                     abi::CustomSchemeRegistration** in) {
    if (count > 0 && in == nullptr) return E_POINTER;
    std::vector<win32::ComPtr<abi::CustomSchemeRegistration>> list;
    for (UINT32 i = 0; i < count; ++i) {
      if (in[i] == nullptr) return E_INVALIDARG;
      list.push_back(win32::ComPtr<abi::CustomSchemeRegistration>::ref(in[i]));
    }
    of4(self).registrations_ = std::move(list);
    return S_OK;
  }

  static constexpr abi::EnvironmentOptionsTable kOptionsTable{&Face<O>::query_interface,
                                                              &Face<O>::add_ref,
                                                              &Face<O>::release,
                                                              &get_arguments,
                                                              &put_arguments,
                                                              &get_language,
                                                              &put_language,
                                                              &get_target,
                                                              &put_target,
                                                              &get_sign_on,
                                                              &put_sign_on};
  // Has its own three IUnknown entries, instantiated for O4, because self is the second face when
  // a call comes through this table.
  static constexpr abi::EnvironmentOptions4Table kOptions4Table{
      &Face<O4>::query_interface, &Face<O4>::add_ref, &Face<O4>::release, &get_registrations,
      &set_registrations};

  Face<O> options_{};
  Face<O4> options4_{};
  std::wstring arguments_;
  std::wstring language_;
  // Reads back as this constant until put_target replaces it, whereas arguments and language start
  // out empty.
  std::wstring target_ = kTargetBrowserVersion;
  BOOL single_sign_on_ = FALSE;
  std::vector<win32::ComPtr<abi::CustomSchemeRegistration>> registrations_;
};

}  // namespace

// Takes the schemes by value so that they can be moved all the way into the registrations. The
// caller gets a pointer to the options face, not to the owning object.
win32::ComPtr<abi::EnvironmentOptions> make_environment_options(std::vector<CustomScheme> schemes) {
  auto* options = new EnvironmentOptionsObject(std::move(schemes));
  return win32::ComPtr<abi::EnvironmentOptions>(options->get());
}

}  // namespace zk::host::webview2
