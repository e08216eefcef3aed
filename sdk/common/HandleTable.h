#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kestrel::recorder {

// Objects of a library under 32-bit positive ids, handed out in increasing order and never
// reused while the table lives (after 2^31 - 1 ids they start again at 1, skipping ids in use).
// Not locked: the owning library guards it with its own lock.
template <typename T>
class HandleTable {
  public:
    int32_t Add(std::shared_ptr<T> object) {
        int32_t id = next_;
        while (objects_.count(id) != 0) id = Advance(id);
        next_ = Advance(id);
        objects_[id] = std::move(object);
        return id;
    }
    std::shared_ptr<T> Find(int32_t id) const {
        auto it = objects_.find(id);
        return it == objects_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> Remove(int32_t id) {
        auto it = objects_.find(id);
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }
    // Removes and returns every object for which pred is true.
    template <typename Pred>
    std::vector<std::shared_ptr<T>> RemoveIf(Pred pred) {
        std::vector<std::shared_ptr<T>> removed;
        for (auto it = objects_.begin(); it != objects_.end();) {
            if (pred(*it->second)) {
                removed.push_back(std::move(it->second));
                it = objects_.erase(it);
            } else {
                ++it;
            }
        }
        return removed;
    }
    std::vector<std::shared_ptr<T>> RemoveAll() {
        return RemoveIf([](const T&) { return true; });
    }

  private:
    static int32_t Advance(int32_t id) { return id == INT32_MAX ? 1 : id + 1; }

    std::map<int32_t, std::shared_ptr<T>> objects_;
    int32_t next_ = 1;
};

}  // namespace kestrel::recorder
