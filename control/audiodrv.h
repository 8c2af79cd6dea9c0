// Audio driver base: a control-side object that owns a net object.
#pragma once

class cNetObject;

class cAudioDriver {
public:
    cAudioDriver() = default;
    // Reports "ERROR - The audio object should have been destroyed by now" if
    // the net object is still owned (it is not destroyed here).
    virtual ~cAudioDriver();
    cAudioDriver(const cAudioDriver &) = delete;
    cAudioDriver &operator=(const cAudioDriver &) = delete;

    // Destroys the owned net object (which unregisters it) and clears the
    // pointer.  Owner thread; first step of every derived destructor.
    void DeleteNetObject();
    // Owner thread.
    cNetObject *GetNetObject() const { return mNetObject; }

protected:
    // Set and cleared on the owner thread only.  The poll thread reaches the
    // object through the registry, never through this pointer; the object
    // leaves the registry (waiting out a delivery in progress) before the
    // pointer is cleared.
    cNetObject *mNetObject = nullptr;
};
