// Fixture for the EQ engine as the main window assembles it, headless: the
// router with its poll thread, the system builder, the EQ driver with four
// bands, the intermediate, the graph net object with its curve model, and a
// recording object named "LM Gain" in a gain control's place.
#pragma once

#include <cstring>
#include <functional>
#include <memory>

#include "control/sysbuild.h"
#include "tests/support/fwtest.h"
#include "eq/peqcurve.h"
#include "eq/peqdriver.h"
#include "eq/peqgraph.h"
#include "eq/veskparamint.h"

namespace eqtest {

class cAssemblyTest : public fwtest::cRouterTest {
protected:
    // Makes the objects under the poll lock.  modelUpdated, when given,
    // becomes the curve model's update hook before the graph object exists.
    void MakeAssembly(std::function<void()> modelUpdated = {})
    {
        Router().MessagesPollLock();
        mBuilder = std::make_unique<cSystemBuilder>("Global System Builder", 0, 0);
        SetSystemBuilder(mBuilder.get());
        mDriver = std::make_unique<cParametricEQDriver>("Dummy Eq Driver", 4, 0, 0, 0, 0);
        mInt = std::make_unique<cVeskParametricEqIntermediate>("PEQ Intermediate", 4, "Dummy Eq Driver");
        mModel = std::make_unique<cPEQCurveModel>(4, 320, 125, 10, 3, 6);
        if (modelUpdated) mModel->setUpdateHook(std::move(modelUpdated));
        mGraph = std::make_unique<cPEQGraphNetObject>(*mModel, "Graph Display");
        mControl = std::make_unique<fwtest::cRecordingObject>("LM Gain");
        Router().MessagesPollUnLock();
    }
    // Takes the objects down in the reverse order, then the router.
    void TearDown() override
    {
        mControl.reset();
        mGraph.reset();
        mModel.reset();
        mInt.reset();
        mDriver.reset();
        SetSystemBuilder(nullptr);
        mBuilder.reset();
        cRouterTest::TearDown();
    }
    // Asks the builder to link owner's parameter to subscriber's method.
    void Link(const char *owner, uint16_t parameter, const char *subscriber, uint16_t method, uint8_t updateNow = 1)
    {
        sParameterLinkingItem item;
        item.sourceMethod = parameter;
        item.informMethod = method;
        std::strcpy(item.ownerName, owner);
        std::strcpy(item.subscriberName, subscriber);
        item.updateNow = updateNow;
        mBuilder->AddParameterLink(item);
    }

    std::unique_ptr<cSystemBuilder> mBuilder;
    std::unique_ptr<cParametricEQDriver> mDriver;
    std::unique_ptr<cVeskParametricEqIntermediate> mInt;
    std::unique_ptr<cPEQCurveModel> mModel;
    std::unique_ptr<cPEQGraphNetObject> mGraph;
    std::unique_ptr<fwtest::cRecordingObject> mControl;
};

} // namespace eqtest
