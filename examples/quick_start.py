import time

import numpy as np
from quillspan.data_daemon import _data_bridge as bridge

robot, instance = "my-robot", 0  # the source: a robot and its instance number
start_ns = bridge.start_recording(robot, instance, dataset_name="quick start")
now_ns = time.time_ns  # timestamps: the wall clock, in nanoseconds since the epoch
bridge.log_joints(robot, instance, "JOINT_POSITIONS", "shoulder\0elbow", [0.5, -1.2], now_ns())
bridge.log_json(robot, instance, "PARALLEL_GRIPPER_OPEN_AMOUNTS", "gripper",
                b'{"open_amount": 0.8}', now_ns())
for i in range(5):
    rgb = np.full((48, 64, 3), 50 * i, dtype=np.uint8)  # height x width x RGB
    depth = np.full((48, 64), 1.0 + i, dtype=np.float32)  # metres, passed as its bytes
    bridge.log_frame(robot, instance, "RGB_IMAGES", "cam", 64, 48, "uint8", rgb, now_ns())
    bridge.log_frame(robot, instance, "DEPTH_IMAGES", "depth", 64, 48, "float32",
                     depth.view(np.uint8), now_ns())
bridge.stop_recording(robot, instance)
bridge.flush_source(robot, instance)  # writes the frames' chunk files and announces them
print("recording id:", bridge.get_recording_id(robot, instance, start_ns, 5.0))
