// dll_test.cpp -- ZR_Varn.1.0.1.dll as a host sees it: loaded at run time, bound by name or by
// ordinal, its notice released through msvcrt's heap, loading and unloading without side effects.
#include <windows.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using zrvarn::test::TempDir;
namespace fs = zrvarn::test::fs;

constexpr wchar_t kLibrary[] = L"ZR_Varn.1.0.1.dll";

// A looked-up address as the function type it really has (through the
// generic function type, which the compiler accepts as a cast target).
template <typename Function>
Function As(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(address));
}

// The library loaded for one test, from the folder of the test programs.
class LoadedLibrary {
 public:
  LoadedLibrary() : module_(LoadLibraryW((zrvarn::test::TestBinDir() / kLibrary).wstring().c_str())) {}
  ~LoadedLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  HMODULE get() const { return module_; }
  FARPROC ByName(const char* name) const { return GetProcAddress(module_, name); }
  FARPROC ByOrdinal(WORD ordinal) const { return GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)); }

 private:
  HMODULE module_;
};

TEST(Dll, BindsTheFourFunctionsByNameAndByAlphabeticalOrdinal) {
  LoadedLibrary library;
  ASSERT_NE(library.get(), nullptr) << "cannot load ZR_Varn.1.0.1.dll, error " << GetLastError();
  const char* const names[] = {"GetVarnCopyright", "ZR_CreateEpubFromDir", "ZR_CreateZipFromDir",
                               "ZR_UnzipFileFromDir"};
  for (WORD ordinal = 1; ordinal <= 4; ++ordinal) {
    const char* name = names[ordinal - 1];
    ASSERT_NE(library.ByName(name), nullptr) << name;
    EXPECT_EQ(library.ByOrdinal(ordinal), library.ByName(name)) << "ordinal " << ordinal << " is " << name;
    // cdecl names carry no decoration.
    EXPECT_EQ(library.ByName(("_" + std::string(name)).c_str()), nullptr) << name;
  }
  EXPECT_EQ(library.ByOrdinal(5), nullptr);
  EXPECT_EQ(library.ByOrdinal(0), nullptr);
  EXPECT_EQ(library.ByName("DllMain"), nullptr);
}

TEST(Dll, NoticeComesFromMsvcrtsHeapAndIsReleasedByItsFree) {
  LoadedLibrary library;
  ASSERT_NE(library.get(), nullptr);
  using Notice = char*(__cdecl*)(void);
  const auto notice = As<Notice>(library.ByOrdinal(1));
  ASSERT_NE(notice, nullptr);
  HMODULE msvcrt = GetModuleHandleW(L"msvcrt.dll");
  ASSERT_NE(msvcrt, nullptr);
  using Free = void(__cdecl*)(void*);
  using Size = size_t(__cdecl*)(void*);
  const auto msvcrtFree = As<Free>(GetProcAddress(msvcrt, "free"));
  const auto msvcrtSize = As<Size>(GetProcAddress(msvcrt, "_msize"));
  ASSERT_NE(msvcrtFree, nullptr);
  ASSERT_NE(msvcrtSize, nullptr);

  char* copy = notice();
  ASSERT_NE(copy, nullptr);
  // _msize only answers for blocks of msvcrt's own heap.
  EXPECT_GE(msvcrtSize(copy), std::strlen(copy) + 1);
  msvcrtFree(copy);
}

TEST(Dll, LoadingAndUnloadingPrintsAndCreatesNothing) {
  TempDir dir;
  ASSERT_EQ(GetModuleHandleW(kLibrary), nullptr) << "the test program must not import the library";
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  bool loaded = false;
  const std::string out = zrvarn::test::CaptureStdout([&] {
    LoadedLibrary library;
    loaded = library.get() != nullptr;
  });
  fs::current_path(before);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(GetModuleHandleW(kLibrary), nullptr) << "unloaded again";
  EXPECT_EQ(out, "");
  EXPECT_EQ(zrvarn::test::ListTree(dir.path()), std::vector<std::string>{});
}

TEST(Dll, WorkingExportsRefuseNullArgumentsWithMinusOne) {
  LoadedLibrary library;
  ASSERT_NE(library.get(), nullptr);
  using Work = int(__cdecl*)(const char*, const char*);
  for (WORD ordinal = 2; ordinal <= 4; ++ordinal) {
    const auto work = As<Work>(library.ByOrdinal(ordinal));
    ASSERT_NE(work, nullptr);
    std::string out = zrvarn::test::CaptureStdout([&] {
      EXPECT_EQ(work(nullptr, nullptr), -1) << "ordinal " << ordinal;
    });
    EXPECT_EQ(out, "") << "ordinal " << ordinal;
  }
}

}  // namespace
