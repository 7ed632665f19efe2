/*
 * Wraps a Hair by reference and hands each IHair call on with its arguments unchanged, returning
 * what the target returns. The wrapper keeps no copy or cache, so a change made through it shows
 * in the target at once, and the other way round. Because the type does not derive from HairBase,
 * the dynamic_cast in Oscillator yields null for it: strand channels are then left out and maps
 * are sampled at zero coordinates, whatever the target holds. The target has to outlive the
 * wrapper.
 */
#pragma once
// An IHair that is no HairBase: every call goes to an in-memory hair behind it.

#include "hair/hair.h"

namespace Tavrin::Plugins::Kavrilon::SimulationTesting {

// A pure virtual added to IHair leaves this class abstract, so creating one stops compiling until
// the call is forwarded here. The override marks likewise catch a changed signature.
class ForwardingHair final : public IHair {
public:
  // Explicit, so a Hair is not silently wrapped where a ForwardingHair is expected. Only a
  // reference is stored; nothing is copied or owned.
  explicit ForwardingHair(Hair &target) : inner(target) {}

  void CopyFrom(const IHair &source, bool copyVertexData, bool copyStrandData,
                bool copySelection, bool copyTextureCoordinates,
                bool copyChannelsAndGroups) override {
    // The source is not unwrapped: if it is itself a ForwardingHair, the target sees that wrapper.
    // The five switches are all bool, so swapping two would still compile. Returning a void call,
    // as the setters here do, is valid because both functions return void.
    return inner.CopyFrom(source, copyVertexData, copyStrandData, copySelection,
                          copyTextureCoordinates, copyChannelsAndGroups);
  }
  // Asked anew on each call, so strands added directly to the target are counted here too.
  int32_t GetStrandCount() const override { return inner.GetStrandCount(); }
  void SetStrandCount(int32_t count) override {
    return inner.SetStrandCount(count);
  }
  int32_t GetVertexCount() const override { return inner.GetVertexCount(); }
  void SetVertexCount(int32_t count) override {
    return inner.SetVertexCount(count);
  }
  bool GetVertices(int32_t first, int32_t count, Vector3 *out,
                   CoordinateSpace space) const override {
    // The space is passed on, not applied; converting points here would change what the caller
    // asked for.
    return inner.GetVertices(first, count, out, space);
  }
  bool SetVertices(int32_t first, int32_t count, const Vector3 *points,
                   CoordinateSpace space) override {
    return inner.SetVertices(first, count, points, space);
  }
  bool GetVertexStrandIndices(int32_t first, int32_t count,
                              int32_t *out) const override {
    return inner.GetVertexStrandIndices(first, count, out);
  }
  bool ValidateVertexStrandIndices() override {
    return inner.ValidateVertexStrandIndices();
  }
  bool GetStrandPointCounts(int32_t first, int32_t count,
                            int32_t *out) const override {
    // The result matters as much as the counts: Oscillator::Simulate treats false as zero points
    // for every strand, and SimulateStrands stops on it.
    return inner.GetStrandPointCounts(first, count, out);
  }
  bool GetStrandFirstVertexIndices(int32_t first, int32_t count,
                                   int32_t *out) const override {
    return inner.GetStrandFirstVertexIndices(first, count, out);
  }
  bool GetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count,
                       Vector3 *out, CoordinateSpace space) const override {
    // Three integers stand side by side and their order counts. For strand 2 with 5 points the
    // simulator reads the root as (2, 0, 1), the tip as (2, 4, 1) and the whole strand as (2, 0,
    // 5).
    return inner.GetStrandPoints(strandIndex, firstPoint, count, out, space);
  }
  bool SetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count,
                       const Vector3 *points, CoordinateSpace space) override {
    // The simulator's bent points arrive here and land in the target, so a test can read them from
    // either object.
    return inner.SetStrandPoints(strandIndex, firstPoint, count, points, space);
  }
  // On false the simulator names strands by index instead. The answer has to match the target's,
  // since the hidden and frozen sets are compared with these names.
  bool HasStrandIds() const override { return inner.HasStrandIds(); }
  void SetUsesStrandIds(bool use) override {
    return inner.SetUsesStrandIds(use);
  }
  bool GetStrandIds(int32_t first, int32_t count, int32_t *out) const override {
    // False also sends the simulator to the index names: a range of 3 strands starting at 2 is
    // then named 2, 3 and 4.
    return inner.GetStrandIds(first, count, out);
  }
  bool SetStrandIds(int32_t first, int32_t count, const int32_t *ids) override {
    return inner.SetStrandIds(first, count, ids);
  }
  bool GetStrandIndices(const int32_t *ids, int32_t count,
                        int32_t *outIndices) const override {
    // Takes a list and its length, not a first index and a count as the range calls do, and writes
    // to a separate array.
    return inner.GetStrandIndices(ids, count, outIndices);
  }
  // Passed on like the rest, so the wrapper never gives an answer of its own.
  bool Reserved1() const override { return inner.Reserved1(); }
  bool HasSurfaceDependency() const override {
    return inner.HasSurfaceDependency();
  }
  void SetUsesSurfaceDependency(bool use) override {
    // Switches like this one live in the target alone; a copy kept here could disagree with it.
    return inner.SetUsesSurfaceDependency(use);
  }
  bool GetSurfaceDependencies(int32_t first, int32_t count,
                              MeshSurfacePosition *out) const override {
    return inner.GetSurfaceDependencies(first, count, out);
  }
  bool SetSurfaceDependencies(int32_t first, int32_t count,
                              const MeshSurfacePosition *positions) override {
    return inner.SetSurfaceDependencies(first, count, positions);
  }
  Geometry::Box<3, float> GetBoundingBox() override {
    // Not const in the interface, unlike most of the getters, so it cannot be called through a
    // const IHair.
    return inner.GetBoundingBox();
  }
  bool HasGuideDependency() const override {
    return inner.HasGuideDependency();
  }
  void SetUsesGuideDependency(bool use) override {
    return inner.SetUsesGuideDependency(use);
  }
  bool GetGuideDependencies(int32_t first, int32_t count,
                            GuideDependency *out) const override {
    return inner.GetGuideDependencies(first, count, out);
  }
  bool SetGuideDependencies(int32_t first, int32_t count,
                            const GuideDependency *dependencies) override {
    return inner.SetGuideDependencies(first, count, dependencies);
  }
  bool UsesStrandTopology() const override {
    return inner.UsesStrandTopology();
  }
  void SetUsesStrandTopology(bool use) override {
    return inner.SetUsesStrandTopology(use);
  }
  bool GetStrandTopologies(int32_t first, int32_t count,
                           StrandTopology *out) const override {
    return inner.GetStrandTopologies(first, count, out);
  }
  bool SetStrandTopologies(int32_t first, int32_t count,
                           const StrandTopology *topologies) override {
    return inner.SetStrandTopologies(first, count, topologies);
  }
  int32_t GetGlobalStrandPointCount() const override {
    return inner.GetGlobalStrandPointCount();
  }
  void SetGlobalStrandPointCount(int32_t count) override {
    return inner.SetGlobalStrandPointCount(count);
  }
  bool UsesPerStrandTransformations() const override {
    return inner.UsesPerStrandTransformations();
  }
  void SetUsesPerStrandTransformations(bool use) override {
    return inner.SetUsesPerStrandTransformations(use);
  }
  bool GetStrandToObjectTransforms(int32_t first, int32_t count,
                                   Matrix34 *out) const override {
    return inner.GetStrandToObjectTransforms(first, count, out);
  }
  bool SetStrandToObjectTransforms(int32_t first, int32_t count,
                                   const Matrix34 *transforms) override {
    return inner.SetStrandToObjectTransforms(first, count, transforms);
  }
  void ValidateStrandTransformations(bool convertToStrandSpaceFirst) override {
    // Oscillator::Simulate calls this with true just after choosing object space, so both calls
    // must reach the same target in that order.
    return inner.ValidateStrandTransformations(convertToStrandSpaceFirst);
  }
  bool HasStrandRotations() const override {
    return inner.HasStrandRotations();
  }
  void SetUsesStrandRotations(bool use) override {
    return inner.SetUsesStrandRotations(use);
  }
  bool GetStrandRotations(int32_t first, int32_t count,
                          float *out) const override {
    // The caller's buffer goes straight through, so it has to be large enough for the requested
    // range.
    return inner.GetStrandRotations(first, count, out);
  }
  bool SetStrandRotations(int32_t first, int32_t count,
                          const float *rotations) override {
    return inner.SetStrandRotations(first, count, rotations);
  }
  bool HasWidths() const override { return inner.HasWidths(); }
  void SetUsesWidths(bool use) override { return inner.SetUsesWidths(use); }
  bool GetWidths(int32_t first, int32_t count, float *out) const override {
    return inner.GetWidths(first, count, out);
  }
  bool SetWidths(int32_t first, int32_t count, const float *widths) override {
    return inner.SetWidths(first, count, widths);
  }
  CoordinateSpace GetCoordinateSpace() const override {
    return inner.GetCoordinateSpace();
  }
  void SetCoordinateSpace(CoordinateSpace space) override {
    // Changes the target itself, not a view of it: after a simulation through the wrapper, the
    // target too has been set to object space.
    return inner.SetCoordinateSpace(space);
  }
  int32_t GetTextureCoordinateChannelCount() const override {
    return inner.GetTextureCoordinateChannelCount();
  }
  void SetTextureCoordinateChannelCount(int32_t count) override {
    return inner.SetTextureCoordinateChannelCount(count);
  }
  StrandDataType GetTextureCoordinateDataType(int32_t channel) const override {
    return inner.GetTextureCoordinateDataType(channel);
  }
  bool GetTextureCoordinates(int32_t channel, int32_t first, int32_t count,
                             Vector3 *out, StrandDataType type) const override {
    return inner.GetTextureCoordinates(channel, first, count, out, type);
  }
  bool SetTextureCoordinates(int32_t channel, int32_t first, int32_t count,
                             const Vector3 *coordinates,
                             StrandDataType type) override {
    // The data type comes last here, while the strand channel calls take it first.
    return inner.SetTextureCoordinates(channel, first, count, coordinates,
                                       type);
  }
  int32_t GetStrandChannelCount(StrandDataType type) const override {
    // Channels can be read through the wrapper, yet they do not scale the oscillator's parameters,
    // because it looks for them only on a HairBase.
    return inner.GetStrandChannelCount(type);
  }
  bool GetStrandChannelNames(StrandDataType type, int32_t firstChannel,
                             int32_t count,
                             StrandChannelName *out) const override {
    return inner.GetStrandChannelNames(type, firstChannel, count, out);
  }
  bool GetStrandChannelData(StrandDataType type, int32_t channel, int32_t first,
                            int32_t count, float *out) const override {
    return inner.GetStrandChannelData(type, channel, first, count, out);
  }
  void SetStrandChannelCount(StrandDataType type, int32_t count) override {
    return inner.SetStrandChannelCount(type, count);
  }
  bool SetStrandChannelData(StrandDataType type, int32_t channel, int32_t first,
                            int32_t count, const float *values) override {
    // Channel, first and count are all int32_t, so a mixed-up order would compile and address
    // other data.
    return inner.SetStrandChannelData(type, channel, first, count, values);
  }
  bool SetStrandChannelNames(StrandDataType type, int32_t firstChannel,
                             int32_t count,
                             const StrandChannelName *names) override {
    return inner.SetStrandChannelNames(type, firstChannel, count, names);
  }
  bool DeleteStrandChannels(StrandDataType type, const int32_t *channelIndices,
                            int32_t count) override {
    return inner.DeleteStrandChannels(type, channelIndices, count);
  }
  int32_t GetSelectedStrandIdCount() const override {
    // Count and ids come from separate calls, so they agree only while the hair is unchanged
    // between them.
    return inner.GetSelectedStrandIdCount();
  }
  bool GetSelectedStrandIds(int32_t first, int32_t count,
                            int32_t *out) const override {
    return inner.GetSelectedStrandIds(first, count, out);
  }
  bool SetSelectedStrandIds(const int32_t *ids, int32_t count) override {
    return inner.SetSelectedStrandIds(ids, count);
  }
  int32_t GetHiddenStrandIdCount() const override {
    return inner.GetHiddenStrandIdCount();
  }
  bool GetHiddenStrandIds(int32_t first, int32_t count,
                          int32_t *out) const override {
    return inner.GetHiddenStrandIds(first, count, out);
  }
  bool SetHiddenStrandIds(const int32_t *ids, int32_t count) override {
    // The simulator matches its hidden set against strand ids; an index serves only where the hair
    // has no ids.
    return inner.SetHiddenStrandIds(ids, count);
  }
  int32_t GetFrozenStrandIdCount() const override {
    return inner.GetFrozenStrandIdCount();
  }
  bool GetFrozenStrandIds(int32_t first, int32_t count,
                          int32_t *out) const override {
    return inner.GetFrozenStrandIds(first, count, out);
  }
  bool SetFrozenStrandIds(const int32_t *ids, int32_t count) override {
    // Frozen and hidden strands are separate lists, though the simulator skips a strand found in
    // either.
    return inner.SetFrozenStrandIds(ids, count);
  }
  void InvalidateStrandTransformsAndBoundingBox() override {
    return inner.InvalidateStrandTransformsAndBoundingBox();
  }
  // The target's own value, so code comparing hashes sees wrapper and target as the same hair.
  uint64_t GetTopologyHash() const override { return inner.GetTopologyHash(); }
  bool Reserved2() const override { return inner.Reserved2(); }
  bool GetOption(int32_t option) const override {
    return inner.GetOption(option);
  }
  void SetOption(int32_t option, bool value) override {
    return inner.SetOption(option, value);
  }
  bool GetStrandData(StrandDataKind kind, int32_t first, int32_t count,
                     void *out) const override {
    // The buffer is untyped and only the kind tells what it holds. Both go on together, and the
    // wrapper needs to know neither element type nor size.
    return inner.GetStrandData(kind, first, count, out);
  }
  bool SetStrandData(StrandDataKind kind, int32_t first, int32_t count,
                     const void *data) override {
    return inner.SetStrandData(kind, first, count, data);
  }
  bool HasStrandGroups() const override { return inner.HasStrandGroups(); }
  void SetUsesStrandGroups(bool use) override {
    return inner.SetUsesStrandGroups(use);
  }
  bool GetStrandGroups(int32_t first, int32_t count,
                       int32_t *out) const override {
    return inner.GetStrandGroups(first, count, out);
  }
  bool SetStrandGroups(int32_t first, int32_t count,
                       const int32_t *groups) override {
    return inner.SetStrandGroups(first, count, groups);
  }
  bool DeleteStrands(const int32_t *strandIndices, int32_t count) override {
    // If this changes the strand count, the next Oscillator::Simulate finds its state list of
    // another size and restarts every strand at rest.
    return inner.DeleteStrands(strandIndices, count);
  }

private:
  // A const method may still call non-const functions through a reference member, so constness of
  // the wrapper does not protect the target. The reference cannot be pointed at another hair, and
  // it rules out assignment of wrappers.
  Hair &inner;
};

} // namespace Tavrin::Plugins::Kavrilon::SimulationTesting
