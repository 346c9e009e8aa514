# Blender's Cycles as an independent reader of an IES file: a point light
# whose strength is the file's IES texture, at the centre of a white
# diffuse sphere of radius 1, seen by an equirectangular camera at the same
# place, direct light only. Each pixel of the multilayer EXR written holds
# the light's intensity toward the pixel's position (the Position pass)
# times 1/pi. Run as: blender -b --factory-startup --python THIS -- IES EXR
import bpy, sys, math
argv = sys.argv[sys.argv.index("--") + 1:]
ies_path, out_path = argv[0], argv[1]
bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene
scene.render.engine = 'CYCLES'
scene.cycles.device = 'CPU'
scene.cycles.samples = 16
scene.cycles.filter_width = 0.01
scene.cycles.use_denoising = False
scene.cycles.max_bounces = 0
scene.render.resolution_x, scene.render.resolution_y = 256, 128
scene.render.resolution_percentage = 100
scene.view_settings.view_transform = 'Standard'
bpy.ops.mesh.primitive_uv_sphere_add(segments=256, ring_count=128, radius=1.0)
sphere = bpy.context.active_object
bpy.ops.object.shade_smooth()
mat = bpy.data.materials.new("white")
mat.use_nodes = True
nodes = mat.node_tree.nodes
for n in list(nodes):
    nodes.remove(n)
out = nodes.new("ShaderNodeOutputMaterial")
diff = nodes.new("ShaderNodeBsdfDiffuse")
diff.inputs["Color"].default_value = (1, 1, 1, 1)
mat.node_tree.links.new(diff.outputs["BSDF"], out.inputs["Surface"])
sphere.data.materials.append(mat)
light_data = bpy.data.lights.new("gonio", 'POINT')
light_data.shadow_soft_size = 0.0
light_data.use_nodes = True
lt = light_data.node_tree
ies = lt.nodes.new("ShaderNodeTexIES")
ies.mode = 'EXTERNAL'
ies.filepath = ies_path
emission = lt.nodes["Emission"]
lt.links.new(ies.outputs["Fac"], emission.inputs["Strength"])
light_data.energy = 1.0
light = bpy.data.objects.new("gonio", light_data)
scene.collection.objects.link(light)
cam_data = bpy.data.cameras.new("cam")
cam_data.type = 'PANO'
try:
    cam_data.panorama_type = 'EQUIRECTANGULAR'
except Exception:
    cam_data.cycles.panorama_type = 'EQUIRECTANGULAR'
cam = bpy.data.objects.new("cam", cam_data)
scene.collection.objects.link(cam)
scene.camera = cam
world = bpy.data.worlds.new("black")
scene.world = world
scene.view_layers[0].use_pass_position = True
scene.render.image_settings.file_format = 'OPEN_EXR_MULTILAYER'
scene.render.image_settings.color_depth = '32'
scene.render.filepath = out_path
bpy.ops.render.render(write_still=True)
