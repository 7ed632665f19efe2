// Per-channel evaluation of a modifier stack: what is kept with and without an open panel, what
// runs again after a change, what is shared, and that the result always equals a from-scratch run
// of the same stack.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <set>
#include <vector>

#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/testing/channelobject.h"

using namespace testing_host;

namespace {

using ChannelValues = std::vector<std::vector<float>>;

ChannelValues ValuesOf(ChannelObject& obj)
{
    ChannelValues values;
    for (const ChannelObject::Block& block : obj.blocks)
        values.push_back(block ? *block : std::vector<float>());
    return values;
}

// The stack run without the evaluator: each enabled modifier on a private copy, bottom up, to the
// modifier at index upTo.
ChannelValues RunFromScratch(ChannelObject& base, IDerivedObject& stack, TimeValue t, int upTo = 0)
{
    base.Eval(t);
    auto* work = static_cast<ChannelObject*>(base.MakeShallowCopy(OBJ_CHANNELS));
    work->NewAndCopyChannels(OBJ_CHANNELS);
    for (int i = stack.NumModifiers() - 1; i >= upTo; --i) {
        auto* mod = static_cast<ChannelModifier*>(stack.GetModifier(i));
        if (!mod->IsEnabled())
            continue;
        const size_t calls = mod->calls.size();
        ModContext mc;
        ObjectState os(work);
        mod->ModifyObject(t, mc, &os, nullptr);
        mod->calls.resize(calls);
        if (os.obj != work) {
            work->DeleteThis();
            work = static_cast<ChannelObject*>(os.obj);
        }
    }
    ChannelValues values = ValuesOf(*work);
    work->DeleteThis();
    return values;
}

// A channel object node with channel-mixing modifiers, given bottom up as (used, changed).
struct ChannelStack {
    ChannelStack(std::initializer_list<std::pair<ChannelMask, ChannelMask>> mods, int size = 16)
    {
        core->ResetScene();
        base = new ChannelObject(size);
        node = core->CreateObjectNode(base, "Channels");
        derived = GetOrCreateDerivedObject(node);
        for (const auto& [used, changed] : mods) {
            auto* mod = new ChannelModifier(used, changed);
            derived->AddModifier(mod);
            bottomUp.push_back(mod);
        }
    }
    ~ChannelStack()
    {
        core->SetCurEditObject(nullptr);
        core->ResetScene();
    }
    // The panel of the modifier at a bottom-up position is open (-1: none).
    void OpenPanel(int at) { core->SetCurEditObject(at < 0 ? nullptr : bottomUp[static_cast<size_t>(at)]); }
    // The bottom-up positions whose results the stack keeps.
    std::set<int> Kept() const
    {
        std::set<int> kept;
        for (size_t i = 0; i < bottomUp.size(); ++i)
            if (derived->KeepsResultOf(derived->NumModifiers() - 1 - static_cast<int>(i)))
                kept.insert(static_cast<int>(i));
        return kept;
    }

    ChannelObject& Result(TimeValue t) { return *static_cast<ChannelObject*>(node->EvalWorldState(t).obj); }
    std::vector<size_t> Calls() const
    {
        std::vector<size_t> calls;
        for (ChannelModifier* mod : bottomUp)
            calls.push_back(mod->calls.size());
        return calls;
    }
    // Which modifiers (bottom-up positions) ran since calls were taken.
    std::set<int> RanSince(const std::vector<size_t>& before) const
    {
        std::set<int> ran;
        for (size_t i = 0; i < bottomUp.size(); ++i)
            if (bottomUp[i]->calls.size() != before[i])
                ran.insert(static_cast<int>(i));
        return ran;
    }

    Interface* core = GetCOREInterface();
    ChannelObject* base = nullptr;
    INode* node = nullptr;
    IDerivedObject* derived = nullptr;
    std::vector<ChannelModifier*> bottomUp;
};

// Bottom up: geometry from geometry, mapping from mapping, colours from geometry, selection from
// selection, one that touches nothing, topology from topology and mapping.
ChannelStack MixedStack()
{
    return ChannelStack({{GEOM_CHANNEL, GEOM_CHANNEL},
                         {TEXMAP_CHANNEL, TEXMAP_CHANNEL},
                         {GEOM_CHANNEL, VERTCOLOR_CHANNEL},
                         {SELECT_CHANNEL, SELECT_CHANNEL},
                         {0, 0},
                         {TOPO_CHANNEL | TEXMAP_CHANNEL, TOPO_CHANNEL}});
}

// With the changed modifier's panel open, as when a user changes it: the stack keeps its input and
// the steps above it.
TEST(StackChannels, AChangeRerunsTheChangedModifierAndThoseReadingWhatItWrote)
{
    struct Case {
        int changed;
        std::set<int> ran;
    };
    const Case cases[] = {
        {0, {0, 2}}, {1, {1, 5}}, {2, {2}}, {3, {3}}, {4, {4}}, {5, {5}},
    };
    for (const Case& c : cases) {
        ChannelStack s = MixedStack();
        s.OpenPanel(c.changed);
        s.Result(0);
        const auto before = s.Calls();
        s.bottomUp[static_cast<size_t>(c.changed)]->pblock->SetValue(testmod_amount, 0, 3.0f);
        ChannelValues kept = ValuesOf(s.Result(0));
        EXPECT_EQ(s.RanSince(before), c.ran) << "changed " << c.changed;
        EXPECT_EQ(kept, RunFromScratch(*s.base, *s.derived, 0)) << "changed " << c.changed;
    }
}

TEST(StackChannels, AnEditOfTheBaseRerunsOnlyTheReadersOfItsChannel)
{
    struct Case {
        int channel;
        std::set<int> ran;
    };
    const Case cases[] = {
        {TOPO_CHAN_NUM, {5}}, {GEOM_CHAN_NUM, {0, 2}}, {SELECT_CHAN_NUM, {3}}, {MTL_CHAN_NUM, {}},
    };
    for (const Case& c : cases) {
        ChannelStack s = MixedStack();
        // With the bottom modifier's panel open every step is kept.
        s.OpenPanel(0);
        s.Result(0);
        const int evaluations = s.base->evaluations;
        const auto before = s.Calls();
        s.base->Edit(c.channel, 7.0f);
        ChannelValues kept = ValuesOf(s.Result(0));
        EXPECT_EQ(s.RanSince(before), c.ran) << "channel " << c.channel;
        EXPECT_EQ(s.base->evaluations, evaluations + 1);
        EXPECT_EQ(kept, RunFromScratch(*s.base, *s.derived, 0)) << "channel " << c.channel;
    }
}

TEST(StackChannels, TimesOutsideAValidityRunWhatThatValidityCovers)
{
    ChannelStack s = MixedStack();
    // Every step kept, as with the bottom modifier's panel open.
    s.OpenPanel(0);
    s.base->timedChannel = GEOM_CHAN_NUM;
    s.base->period = 160;
    AnimateOn();
    s.bottomUp[1]->pblock->SetValue(testmod_amount, 0, 0.0f);
    s.bottomUp[1]->pblock->SetValue(testmod_amount, 4800, 10.0f);
    AnimateOff();

    // Before the first key the mapping holds; the geometry holds for its period.
    s.Result(-1000);
    EXPECT_EQ(s.derived->ChannelValidity(-1000, GEOM_CHAN_NUM), Interval(-1120, -961));
    EXPECT_EQ(s.derived->ChannelValidity(-1000, VERT_COLOR_CHAN_NUM), Interval(-1120, -961));
    EXPECT_TRUE(s.derived->ChannelValidity(-1000, TEXMAP_CHAN_NUM).InInterval(-5000));
    EXPECT_EQ(s.derived->ChannelValidity(-1000, SELECT_CHAN_NUM), FOREVER);

    struct Case {
        TimeValue t;
        std::set<int> ran;
    };
    const Case cases[] = {
        {-1100, {}},            // inside every validity: the cache
        {-900, {0, 2}},         // a new geometry period
        {10, {0, 1, 2, 5}},     // between the keys, and a new period
        {11, {1, 5}},           // the mapping changes every tick there
        {100, {1, 5}},
        {170, {0, 1, 2, 5}},
        {6000, {0, 1, 2, 5}},   // after the last key the mapping holds again
        {6001, {}},
        {6200, {0, 2}},
    };
    for (const Case& c : cases) {
        const auto before = s.Calls();
        ChannelValues kept = ValuesOf(s.Result(c.t));
        EXPECT_EQ(s.RanSince(before), c.ran) << "t " << c.t;
        EXPECT_EQ(kept, RunFromScratch(*s.base, *s.derived, c.t)) << "t " << c.t;
        for (int ch = 0; ch < NUM_OBJ_CHANS; ++ch)
            EXPECT_TRUE(s.derived->ChannelValidity(c.t, ch).InInterval(c.t)) << "t " << c.t << " channel " << ch;
    }
}

TEST(StackChannels, KeptChannelsAreSharedNotCopied)
{
    ChannelStack s = MixedStack();
    // Every step kept, as with the bottom modifier's panel open.
    s.OpenPanel(0);
    ChannelObject& first = s.Result(0);
    // Channels no modifier changes are the base's own blocks.
    EXPECT_EQ(first.blocks[MTL_CHAN_NUM], s.base->blocks[MTL_CHAN_NUM]);
    const ChannelObject::Block geometry = first.blocks[GEOM_CHAN_NUM];
    const ChannelObject::Block colours = first.blocks[VERT_COLOR_CHAN_NUM];

    // Nothing changed: no copies, no runs, the same object.
    const int copies = ChannelObject::copies;
    const int runs = s.derived->ModifierRunCount();
    for (TimeValue t : {0, 4800, -4800})
        EXPECT_EQ(&s.Result(t), &first);
    EXPECT_EQ(ChannelObject::copies, copies);
    EXPECT_EQ(s.derived->ModifierRunCount(), runs);

    // The selection modifier runs again: one block copied, the others as they were.
    s.bottomUp[3]->pblock->SetValue(testmod_amount, 0, 1.0f);
    ChannelObject& second = s.Result(0);
    EXPECT_EQ(ChannelObject::copies, copies + 1);
    EXPECT_EQ(s.derived->ModifierRunCount(), runs + 1);
    EXPECT_EQ(second.blocks[GEOM_CHAN_NUM], geometry);
    EXPECT_EQ(second.blocks[VERT_COLOR_CHAN_NUM], colours);
    EXPECT_EQ(second.blocks[MTL_CHAN_NUM], s.base->blocks[MTL_CHAN_NUM]);

    // A base edit of a channel nobody reads reaches the result without a copy.
    s.base->Edit(MTL_CHAN_NUM, 2.0f);
    ChannelObject& third = s.Result(0);
    EXPECT_EQ(ChannelObject::copies, copies + 1);
    EXPECT_EQ(third.blocks[MTL_CHAN_NUM], s.base->blocks[MTL_CHAN_NUM]);
    EXPECT_EQ(third.blocks[GEOM_CHAN_NUM], geometry);
}

TEST(StackChannels, InsertedRemovedAndSwitchedModifiersRerunWhatTheyTouch)
{
    ChannelStack s = MixedStack();
    // Every step kept, as with the bottom modifier's panel open.
    s.OpenPanel(0);
    s.Result(0);
    // A new geometry modifier above the first: it and the colour modifier reading geometry run.
    auto before = s.Calls();
    auto* inserted = new ChannelModifier(GEOM_CHANNEL, GEOM_CHANNEL);
    inserted->pblock->SetValue(testmod_amount, 0, 1.0f);
    s.derived->AddModifier(inserted, nullptr, s.derived->NumModifiers() - 1);
    EXPECT_EQ(ValuesOf(s.Result(0)), RunFromScratch(*s.base, *s.derived, 0));
    EXPECT_EQ(s.RanSince(before), (std::set<int>{2}));
    EXPECT_EQ(inserted->calls.size(), 1u);

    before = s.Calls();
    s.derived->DeleteModifier(s.derived->NumModifiers() - 2);
    EXPECT_EQ(ValuesOf(s.Result(0)), RunFromScratch(*s.base, *s.derived, 0));
    EXPECT_EQ(s.RanSince(before), (std::set<int>{2}));

    before = s.Calls();
    s.bottomUp[1]->DisableMod();
    EXPECT_EQ(ValuesOf(s.Result(0)), RunFromScratch(*s.base, *s.derived, 0));
    EXPECT_EQ(s.RanSince(before), (std::set<int>{5}));
    before = s.Calls();
    s.bottomUp[1]->EnableMod();
    EXPECT_EQ(ValuesOf(s.Result(0)), RunFromScratch(*s.base, *s.derived, 0));
    EXPECT_EQ(s.RanSince(before), (std::set<int>{1, 5}));
}

// What the stack keeps by the panel open (bottom-up positions): in a plain stack only its result;
// with a modifier's panel open also its input and every step above it. Each kept step owns its
// copy of the geometry; the steps that are not kept change one copy in place.
TEST(StackChannels, AStackKeepsItsResultAndWhatAnOpenPanelReuses)
{
    struct Case {
        int panel;
        std::set<int> kept;
        int copies;
        // After a change of the panel's modifier (position 1 with none open): what runs again.
        std::set<int> ran;
    };
    const Case cases[] = {
        {-1, {3}, 1, {0, 1, 2, 3}},
        {0, {0, 1, 2, 3}, 4, {0, 1, 2, 3}},
        {1, {0, 1, 2, 3}, 4, {1, 2, 3}},
        {2, {1, 2, 3}, 3, {2, 3}},
        {3, {2, 3}, 2, {3}},
    };
    for (const Case& c : cases) {
        ChannelStack s({{GEOM_CHANNEL, GEOM_CHANNEL},
                        {GEOM_CHANNEL, GEOM_CHANNEL},
                        {GEOM_CHANNEL, GEOM_CHANNEL},
                        {GEOM_CHANNEL, GEOM_CHANNEL}});
        s.OpenPanel(c.panel);
        const int copies = ChannelObject::copies;
        const ChannelValues first = ValuesOf(s.Result(0));
        EXPECT_EQ(ChannelObject::copies - copies, c.copies) << "panel " << c.panel;
        EXPECT_EQ(first, RunFromScratch(*s.base, *s.derived, 0)) << "panel " << c.panel;
        EXPECT_EQ(s.Kept(), c.kept) << "panel " << c.panel;

        const auto before = s.Calls();
        s.bottomUp[static_cast<size_t>(c.panel < 0 ? 1 : c.panel)]->pblock->SetValue(testmod_amount, 0, 2.5f);
        EXPECT_EQ(ValuesOf(s.Result(0)), RunFromScratch(*s.base, *s.derived, 0)) << "panel " << c.panel;
        EXPECT_EQ(s.RanSince(before), c.ran) << "panel " << c.panel;
        EXPECT_EQ(s.Kept(), c.kept) << "panel " << c.panel;

        // The panel closed, the next evaluation lets go of all but the result.
        s.OpenPanel(-1);
        s.base->Edit(GEOM_CHAN_NUM, 4.0f);
        EXPECT_EQ(ValuesOf(s.Result(0)), RunFromScratch(*s.base, *s.derived, 0)) << "panel " << c.panel;
        EXPECT_EQ(s.Kept(), (std::set<int>{3})) << "panel " << c.panel;
    }
}

// A modifier that changes nothing passes its input on: kept as an open panel's input, that object
// stays kept whichever step made it, after evaluations that kept every step or only some.
TEST(StackChannels, AnInputPassedOnByAModifierThatChangesNothingStaysKept)
{
    ChannelStack s({{GEOM_CHANNEL, GEOM_CHANNEL}, {0, 0}, {GEOM_CHANNEL, GEOM_CHANNEL}, {GEOM_CHANNEL, GEOM_CHANNEL}});
    const int passing = s.derived->NumModifiers() - 2;
    s.Result(0);
    // Every step kept, then the panel of the modifier above the one passing on opens.
    ASSERT_NE(s.derived->Eval(0, passing).obj, nullptr);
    s.OpenPanel(2);
    s.bottomUp[3]->pblock->SetValue(testmod_amount, 0, 2.0f);
    EXPECT_EQ(ValuesOf(s.Result(0)), RunFromScratch(*s.base, *s.derived, 0));
    const std::set<int> kept = s.Kept();
    EXPECT_TRUE(kept.count(0) || kept.count(1)) << "the edited modifier's input is kept";
    EXPECT_EQ(ValuesOf(*static_cast<ChannelObject*>(s.derived->Eval(0, passing).obj)), RunFromScratch(*s.base, *s.derived, 0, passing));
    s.bottomUp[2]->pblock->SetValue(testmod_amount, 0, 3.0f);
    EXPECT_EQ(ValuesOf(s.Result(0)), RunFromScratch(*s.base, *s.derived, 0));
}

// An evaluation up to a modifier whose result was not kept runs the stack again keeping each step;
// what it answers is what the stack makes up to there.
TEST(StackChannels, AnEvaluationUpToAModifierAnswersWhatTheStackMakesThere)
{
    ChannelStack s = MixedStack();
    s.Result(0);
    for (int upTo = s.derived->NumModifiers() - 1; upTo >= 1; --upTo) {
        auto* part = static_cast<ChannelObject*>(s.derived->Eval(0, upTo).obj);
        ASSERT_NE(part, nullptr) << upTo;
        EXPECT_EQ(ValuesOf(*part), RunFromScratch(*s.base, *s.derived, 0, upTo)) << upTo;
    }
    EXPECT_EQ(ValuesOf(s.Result(0)), RunFromScratch(*s.base, *s.derived, 0));
    // A plain evaluation after a change keeps only the result again.
    s.bottomUp[0]->pblock->SetValue(testmod_amount, 0, 1.5f);
    EXPECT_EQ(ValuesOf(s.Result(0)), RunFromScratch(*s.base, *s.derived, 0));
    EXPECT_EQ(s.Kept(), (std::set<int>{5}));
}

// A channel modifier that notes, at each of its runs, whether a watched block is still held by
// anyone, and that can fail while running.
struct WatchingModifier : ChannelModifier {
    using ChannelModifier::ChannelModifier;
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override
    {
        watchedAlive.push_back(!watched.expired());
        if (fail)
            throw std::runtime_error("the modifier failed");
        ChannelModifier::ModifyObject(t, mc, os, node);
    }
    std::weak_ptr<std::vector<float>> watched;
    std::vector<bool> watchedAlive;
    bool fail = false;
};

ChannelStack WatchedStack(int count)
{
    ChannelStack s({});
    for (int i = 0; i < count; ++i) {
        auto* mod = new WatchingModifier(GEOM_CHANNEL, GEOM_CHANNEL);
        s.derived->AddModifier(mod);
        s.bottomUp.push_back(mod);
    }
    return s;
}

// A walk that will run a kept step again lets go of what it holds before the steps below it run:
// the old result and the one being made are never held together. What is kept and what runs
// stay as they were, and the result is a from-scratch run's.
TEST(StackChannels, AResultThatWillBeMadeAgainGoesBeforeTheWalkRuns)
{
    struct Case {
        int panel;  // bottom-up position of the open panel, -1: none
        int changed;
        std::set<int> ran;
    };
    const Case cases[] = {
        {-1, 1, {0, 1, 2, 3}},
        {-1, 3, {0, 1, 2, 3}},
        {1, 1, {1, 2, 3}},
        {2, 2, {2, 3}},
        {0, 1, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        ChannelStack s = WatchedStack(4);
        s.OpenPanel(c.panel);
        const ChannelObject& first = s.Result(0);
        const std::set<int> kept = s.Kept();
        for (ChannelModifier* mod : s.bottomUp)
            static_cast<WatchingModifier*>(mod)->watched = first.blocks[GEOM_CHAN_NUM];
        const auto before = s.Calls();
        s.bottomUp[static_cast<size_t>(c.changed)]->pblock->SetValue(testmod_amount, 0, 2.0f);
        const ChannelValues made = ValuesOf(s.Result(0));
        EXPECT_EQ(s.RanSince(before), c.ran) << "changed " << c.changed;
        EXPECT_EQ(s.Kept(), kept) << "changed " << c.changed;
        for (size_t i = 0; i < s.bottomUp.size(); ++i)
            for (bool alive : static_cast<WatchingModifier*>(s.bottomUp[i])->watchedAlive)
                EXPECT_FALSE(alive) << "changed " << c.changed << ": position " << i << " ran beside the old result";
        EXPECT_EQ(made, RunFromScratch(*s.base, *s.derived, 0)) << "changed " << c.changed;
    }
}

// A walk that fails after letting go of the old result leaves nothing half made behind: the next
// evaluation makes the whole result again.
TEST(StackChannels, AFailedWalkLeavesTheNextEvaluationWhole)
{
    ChannelStack s = WatchedStack(3);
    s.Result(0);
    auto* failing = static_cast<WatchingModifier*>(s.bottomUp[1]);
    failing->fail = true;
    s.bottomUp[0]->pblock->SetValue(testmod_amount, 0, 2.0f);
    EXPECT_THROW(s.node->EvalWorldState(0), std::runtime_error);
    EXPECT_EQ(s.derived->CachedState().obj, nullptr);
    failing->fail = false;
    EXPECT_EQ(ValuesOf(s.Result(0)), RunFromScratch(*s.base, *s.derived, 0));
    EXPECT_EQ(s.Kept(), (std::set<int>{2}));
}

// Random stacks under random edits, keys, times, switches, insertions and removals, with or
// without panels opening and closing and evaluations up to a modifier: the result is always what
// running the whole stack gives.
void RunRandomEdits(bool panels)
{
    const ChannelMask pool[] = {0, TOPO_CHANNEL, GEOM_CHANNEL, TEXMAP_CHANNEL, SELECT_CHANNEL, VERTCOLOR_CHANNEL,
                                GEOM_CHANNEL | TEXMAP_CHANNEL, TOPO_CHANNEL | GEOM_CHANNEL, MTL_CHANNEL | SELECT_CHANNEL};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        auto mask = [&] { return pool[pick(static_cast<int>(std::size(pool)))]; };
        auto make = [&] {
            auto* mod = new ChannelModifier(mask(), mask());
            mod->replaces = pick(5) == 0;
            return mod;
        };
        ChannelStack s({}, 5);
        s.base->timedChannel = pick(NUM_OBJ_CHANS);
        for (int i = 0; i < 5; ++i)
            s.derived->AddModifier(make());
        TimeValue t = 0;
        for (int step = 0; step < 150; ++step) {
            const int at = pick(s.derived->NumModifiers());
            auto* mod = static_cast<ChannelModifier*>(s.derived->GetModifier(at));
            switch (pick(panels ? 9 : 7)) {
            case 0:
                mod->pblock->SetValue(testmod_amount, 0, static_cast<float>(pick(9)));
                break;
            case 1:
                AnimateOn();
                mod->pblock->SetValue(testmod_amount, pick(3000), static_cast<float>(pick(9)));
                AnimateOff();
                break;
            case 2:
                s.base->Edit(pick(NUM_OBJ_CHANS), static_cast<float>(pick(9)));
                break;
            case 3:
                t = pick(6000) - 1000;
                break;
            case 4:
                mod->IsEnabled() ? mod->DisableMod() : mod->EnableMod();
                break;
            case 5:
                s.derived->AddModifier(make(), nullptr, pick(s.derived->NumModifiers() + 1));
                break;
            case 7:
                s.core->SetCurEditObject(pick(3) == 0 ? nullptr : mod);
                break;
            case 8: {
                auto* part = static_cast<ChannelObject*>(s.derived->Eval(t, at).obj);
                ASSERT_NE(part, nullptr);
                ASSERT_EQ(ValuesOf(*part), RunFromScratch(*s.base, *s.derived, t, at)) << "seed " << seed << " step " << step;
                break;
            }
            default:
                if (s.derived->NumModifiers() > 1)
                    s.derived->DeleteModifier(at);
                break;
            }
            ChannelValues kept = ValuesOf(s.Result(t));
            ASSERT_EQ(kept, RunFromScratch(*s.base, *s.derived, t)) << "seed " << seed << " step " << step;
        }
    }
}

TEST(StackChannels, KeptResultsEqualFromScratchRunsUnderRandomEdits) { RunRandomEdits(false); }

TEST(StackChannels, KeptResultsEqualFromScratchRunsWithPanelsOpeningAndClosing) { RunRandomEdits(true); }

}  // namespace
