#pragma once

#include "platform/Object.h"

#include <vector>

// The component base the socket client derives from: an optional owner that frees what it
// owns, and the loading and design flags that the property setters consult.
enum TComponentStateFlag : unsigned {
    csLoading = 1u << 0,
    csDesigning = 1u << 1,
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner = nullptr);
    ~TComponent() override;

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    unsigned ComponentState() const { return FComponentState; }
    bool IsLoadingOrDesigning() const { return (FComponentState & (csLoading | csDesigning)) != 0; }

    // Called once the component's stored properties have been read; clears csLoading.
    virtual void Loaded();

protected:
    void SetComponentState(unsigned AState) { FComponentState = AState; }

private:
    TComponent* FOwner{nullptr};
    std::vector<TComponent*> FComponents;
    unsigned FComponentState{0};
};
