// outer_scope.h: a map of records met that the outermost of nested calls on a thread
// owns (the copy and the walks use one so that a record shared by two places of a tree is
// handled once). Private to the nodes folder.
#pragma once

template <typename Map>
class OuterScope {
public:
    // Points slot at a new map unless an outer call's map is open; the owner clears the
    // slot when it ends (also by an error).
    explicit OuterScope(Map*& slot) : slot_(slot) {
        if (slot_ == nullptr) {
            slot_ = &own_;
            owner_ = true;
        }
    }
    ~OuterScope() {
        if (owner_) slot_ = nullptr;
    }
    OuterScope(const OuterScope&) = delete;
    OuterScope& operator=(const OuterScope&) = delete;

private:
    Map*& slot_;
    Map own_;
    bool owner_ = false;
};
