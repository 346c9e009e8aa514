// C++ only.
/*
** The registers' containers. StringKeyMap keeps one tree keyed by narrow
** and one by wide strings, both in descending key order; every operation
** works on the tree of the layer's character type at the moment of the
** call, with the key built from its argument's characters in that type.
** A key already present is never replaced. Vector is a growable array
** whose iterator stops at the vector's current end even when it shrinks
** during the walk. These may throw std::bad_alloc: the registers catch it
** at their methods' boundary. Not for plug-in-facing headers.
*/
#ifndef VL_REGISTERS_CONTAINERS_H
#define VL_REGISTERS_CONTAINERS_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "vl/internal/vl_text.h"

namespace velum {

template <class T, class K>
class StringKeyMap {
  using Narrow = std::map<std::string, T, std::greater<std::string>>;
  using Wide = std::map<std::wstring, T, std::greater<std::wstring>>;

  // The key in the tree's type: the argument itself when the types agree,
  // else a copy character by character.
  template <class To>
  static decltype(auto) Convert(const K &key) {
    if constexpr (std::is_same_v<To, K>) return static_cast<const K &>(key);
    else return To(key.begin(), key.end());
  }

 public:
  class Iterator {
   public:
    explicit Iterator(StringKeyMap *map) : mMap(map) {}
    // The value under the greatest key; null for an empty tree.
    T Begin() {
      if (vl_text::IsWide()) {
        mWide = mMap->mWide.begin();
        return mWide == mMap->mWide.end() ? T() : mWide->second;
      }
      mNarrow = mMap->mNarrow.begin();
      return mNarrow == mMap->mNarrow.end() ? T() : mNarrow->second;
    }
    // The next value; null past the last one.
    T Next() {
      if (End()) return T();
      if (vl_text::IsWide()) return ++mWide == mMap->mWide.end() ? T() : mWide->second;
      return ++mNarrow == mMap->mNarrow.end() ? T() : mNarrow->second;
    }
    bool End() const {
      if (vl_text::IsWide()) return mMap->mWide.empty() || mWide == mMap->mWide.end();
      return mMap->mNarrow.empty() || mNarrow == mMap->mNarrow.end();
    }

   private:
    StringKeyMap *mMap;
    typename Narrow::iterator mNarrow{};
    typename Wide::iterator mWide{};
  };

  StringKeyMap() = default;
  ~StringKeyMap() { Clear(); }

  // Empties the tree of the current character type; the values are not deleted.
  void Clear() {
    if (vl_text::IsWide()) mWide.clear();
    else mNarrow.clear();
  }
  // Both trees emptied.
  void ClearAll() {
    mWide.clear();
    mNarrow.clear();
  }
  // Inserts key -> value unless the key is present (then the first stays).
  void Add(const K &key, const T &value) {
    if (vl_text::IsWide()) mWide.emplace(Convert<std::wstring>(key), value);
    else mNarrow.emplace(Convert<std::string>(key), value);
  }
  bool Contains(const K &key) const {
    if (vl_text::IsWide()) return !mWide.empty() && mWide.count(Convert<std::wstring>(key)) != 0;
    return !mNarrow.empty() && mNarrow.count(Convert<std::string>(key)) != 0;
  }
  // The value under the key, or null.
  T GetItemFromId(const K &key) const {
    if (vl_text::IsWide()) {
      auto at = mWide.find(Convert<std::wstring>(key));
      return at == mWide.end() ? T() : at->second;
    }
    auto at = mNarrow.find(Convert<std::string>(key));
    return at == mNarrow.end() ? T() : at->second;
  }
  // Removes the key's entry; whether there was one.
  bool Remove(const K &key) {
    if (vl_text::IsWide()) return mWide.erase(Convert<std::wstring>(key)) != 0;
    return mNarrow.erase(Convert<std::string>(key)) != 0;
  }
  std::size_t Size() const { return vl_text::IsWide() ? mWide.size() : mNarrow.size(); }

 private:
  Narrow mNarrow;
  Wide mWide;
};

template <class T>
class Vector {
 public:
  class Iterator {
   public:
    explicit Iterator(Vector *vector) : mVector(vector), mLimit(vector->Size()) {}
    virtual ~Iterator() = default;
    // The first element, or null for an empty vector.
    T Begin() {
      mCount = 0;
      mPosition = 0;
      mLimit = mVector->Size();
      return End() ? T() : mVector->mItems[0];
    }
    bool End() {
      if (mVector->mItems.empty()) return true;
      Lower();
      return mCount >= mLimit || mPosition >= mVector->Size();
    }
    T Next() {
      if (mVector->mItems.empty()) return T();
      ++mPosition;
      ++mCount;
      Lower();
      return mPosition < mVector->Size() && mCount < mLimit ? mVector->mItems[mPosition] : T();
    }

   private:
    void Lower() {
      if (mLimit > mVector->Size()) mLimit = mVector->Size();
    }
    Vector *mVector;
    std::size_t mCount = 0, mLimit, mPosition = 0;
  };

  Vector() = default;
  virtual ~Vector() = default;
  void Append(const T &item) { mItems.push_back(item); }
  std::size_t Size() const { return mItems.size(); }
  T At(std::size_t i) const { return i < mItems.size() ? mItems[i] : T(); }
  void Resize(std::size_t n) { mItems.resize(n); }
  // Removes the element at i (not what it points to); past the end does nothing.
  void Remove(std::size_t i) {
    if (i < mItems.size()) mItems.erase(mItems.begin() + static_cast<std::ptrdiff_t>(i));
  }

 private:
  std::vector<T> mItems;
};

}  // namespace velum

#endif
