#include <dlfcn.h>

#include <gtest/gtest.h>

#include "plugins/autodesk/max/kavrcore/kavrrdaccess.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace {

using strandobjects_testing::PluginSession;
using Record = Tavrin::Plugins::Autodesk::Max::Kavrilon::KavrRenderData;

::KavrRenderData* Handle(Record& record) { return reinterpret_cast<::KavrRenderData*>(&record); }

// The loaded plug-in's own access, as another renderer plug-in reaches it.
TEST(StrandsRenderData, TheLoadedPluginsAccessFindsTheGroupRecords)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    void* library = session.core->GetDllDir()[0].handle;
    ASSERT_NE(library, nullptr);
    using Construct = void (*)(KavrRDAccess*, StrandsObject*, int, Interval*);
    using GetData = ::KavrRenderData* (*)(KavrRDAccess*, int);
    using Destroy = void (*)(KavrRDAccess*);
    const auto construct = reinterpret_cast<Construct>(
        dlsym(library, "_ZN12KavrRDAccessC1EPN6Tavrin7Plugins8Autodesk3Max8Kavrilon13StrandsObjectEiP8Interval"));
    const auto getData = reinterpret_cast<GetData>(dlsym(library, "_ZN12KavrRDAccess7GetDataEi"));
    const auto destroy = reinterpret_cast<Destroy>(dlsym(library, "_ZN12KavrRDAccessD1Ev"));
    ASSERT_NE(construct, nullptr);
    ASSERT_NE(getData, nullptr);
    ASSERT_NE(destroy, nullptr);

    StrandsObject* hair = session.NewHair();
    hair->defaultRenderingProperties.SetRadius(0.3f);
    hair->groupRenderingProperties.resize(2);
    hair->groupRenderingProperties[0].SetStrandGroup(2);
    hair->groupRenderingProperties[0].SetRadius(0.5f);
    hair->groupRenderingProperties[1].SetStrandGroup(5);
    hair->groupRenderingProperties[1].SetRadius(0.7f);

    alignas(KavrRDAccess) unsigned char storage[sizeof(KavrRDAccess)];
    auto* access = reinterpret_cast<KavrRDAccess*>(storage);
    Interval valid = FOREVER;
    construct(access, hair, 0, &valid);
    EXPECT_EQ(access->count, 6);
    EXPECT_EQ(getData(access, 0), Handle(hair->defaultRenderingProperties));
    EXPECT_EQ(getData(access, 2), Handle(hair->groupRenderingProperties[0]));
    EXPECT_EQ(getData(access, 5), Handle(hair->groupRenderingProperties[1]));
    for (int group : {1, 3, 6, -1})
        EXPECT_EQ(getData(access, group), nullptr) << group;
    destroy(access);
    hair->DeleteThis();
}

}  // namespace
