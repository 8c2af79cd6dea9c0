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
    cNetObject *GetNetObject() const { return mNetObject; }

protected:
    cNetObject *mNetObject = nullptr;
};
