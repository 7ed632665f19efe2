#include "nativetools/assert.h"
#include "standalone/operators/generatorparams.h"
#include "standalone/operators/groundguidesparams.h"
#include "standalone/operators/guideeditingparams.h"
#include "standalone/operators/shapingparams.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Operators {

// The record serializer has not been built; a caller must learn so instead of getting no record.
#define KAVRILON_RECORD_SERIALIZER_MISSING(Params)                                   \
    void SerializeParams(Params&, ParamSerializer&)                                  \
    {                                                                                \
        TAVRIN_FAIL("writing a " #Params " record needs the record serializer");  \
    }

KAVRILON_RECORD_SERIALIZER_MISSING(GuidesFromMeshParams)
KAVRILON_RECORD_SERIALIZER_MISSING(HairFromGuidesParams)
KAVRILON_RECORD_SERIALIZER_MISSING(MeshFromHairParams)
KAVRILON_RECORD_SERIALIZER_MISSING(GroundGuidesParams)
KAVRILON_RECORD_SERIALIZER_MISSING(ChangeWidthParams)
KAVRILON_RECORD_SERIALIZER_MISSING(CurlParams)
KAVRILON_RECORD_SERIALIZER_MISSING(DetailParams)
KAVRILON_RECORD_SERIALIZER_MISSING(FrizzParams)
KAVRILON_RECORD_SERIALIZER_MISSING(GravityParams)
KAVRILON_RECORD_SERIALIZER_MISSING(LengthParams)
KAVRILON_RECORD_SERIALIZER_MISSING(SurfaceCombParams)
KAVRILON_RECORD_SERIALIZER_MISSING(SymmetryParams)
KAVRILON_RECORD_SERIALIZER_MISSING(EditGuidesParams)
KAVRILON_RECORD_SERIALIZER_MISSING(GuideClusteringParams)
KAVRILON_RECORD_SERIALIZER_MISSING(HairClusteringParams)

#undef KAVRILON_RECORD_SERIALIZER_MISSING

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Operators
