"""examples/python/layered_shot.py runs and draws two pictures that show
waves, not a blank frame."""
import subprocess
import sys

from conftest import EXAMPLES, require


def test_the_example_draws_a_shot_gather_and_a_snapshot(tmp_path):
    require("matplotlib")
    import matplotlib.image
    done = subprocess.run([sys.executable, str(EXAMPLES / "python" / "layered_shot.py"), str(tmp_path)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    assert "stability factors 0.503 (x)" in done.stdout
    for name in ("shot_gather.png", "snapshot.png"):
        rgb = matplotlib.image.imread(tmp_path / name)[:, :, :3]
        # The plot area is mostly colour: red and blue of the waves, not the
        # white of an empty axis.
        coloured = (rgb.max(axis=2) - rgb.min(axis=2)) > 0.25
        assert coloured.mean() > 0.1, f"{name}: {coloured.mean():.3f} of the pixels coloured"
        red = (rgb[:, :, 0] > 0.6) & (rgb[:, :, 2] < 0.4)
        blue = (rgb[:, :, 2] > 0.6) & (rgb[:, :, 0] < 0.4)
        assert red.mean() > 0.01 and blue.mean() > 0.01, name
