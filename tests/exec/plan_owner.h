// plan_owner.h: PlanOwner: the operators a test makes with new, deleted when the owner
// goes. In the server a plan's operators live in the plan's memory and no operator deletes
// its inputs, so a plan built by hand in a test frees each of its operators here.
#pragma once
#include <memory>
#include <vector>

#include "storage/scan/scan.h"

class PlanOwner {
public:
    // Takes op and returns it, for use inside the expression that builds a plan.
    template <class T>
    T* operator()(T* op) {
        ops_.emplace_back(op);
        return op;
    }

private:
    std::vector<std::unique_ptr<Scan>> ops_;
};
