#include "effects/effect_registration.h"

#include "document/registry.h"
#include "effects/fire_fx.h"
#include "effects/simple_effects.h"
#include "lights/fake_undervater.h"
#include "lights/flame_light.h"

namespace vistrello {

void RegisterEffectReaders() {
  const RegisterLayer<DS_BackgroundCopy> backgroundCopy(DS_BackgroundCopy::kClassName);
  const RegisterLayer<DS_PatternBrush> patternBrush(DS_PatternBrush::kClassName);
  const RegisterLayer<DS_PatternBrushC> patternBrushC(DS_PatternBrushC::kClassName);
  const RegisterLayer<DS_UnderwaterFX> underwater(DS_UnderwaterFX::kClassName);
  const RegisterLight<FakeUndervater> underwaterLight(FakeUndervater::kClassName);
  const RegisterLayer<DS_FireFX> fire(DS_FireFX::kClassName);
  const RegisterLight<DS_FlameLight> flameLight(DS_FlameLight::kClassName);
}

}  // namespace vistrello
