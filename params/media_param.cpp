#include "params/media_param.h"

namespace vistrello {

MediaParam::~MediaParam() {
  // Controllers that outlive the parameter must not point at it. Take the
  // list first: a Detach that touched the list must not disturb the walk.
  std::vector<MediaControl*> remaining;
  remaining.swap(controls);
  for (MediaControl* control : remaining) control->Detach();
}

void MediaParam::RemoveControl(MediaControl* control) { std::erase(controls, control); }

void MediaParam::NotifyChanged(MediaControl* source) {
  // Indexed walk: a controller may add or remove controllers of this
  // parameter while it runs; the walk then continues with whatever entry now
  // follows, never with a dangling iterator.
  for (std::size_t i = 0; i < controls.size(); ++i) {
    MediaControl* control = controls[i];
    if (source != nullptr && control == source) continue;
    control->OnChanged(source);
  }
}

}  // namespace vistrello
