// Horizon-based occlusion: from each pixel, rays in g_NumDir directions
// (turned and jittered per pixel by the random texture) walk the depth
// buffer; each sample rising above the ray's horizon adds the rise of the
// horizon's sine, attenuated with distance. Depths are eye distances
// (z = -w); y runs down the image as the data's normals do.
uniform sampler2D AOBuffer;
uniform sampler2D randomTex;
uniform float g_NumSteps;
uniform float g_NumDir;
uniform float g_RDim;
uniform float g_R;
uniform float g_AngleBias;
uniform float g_Attenuation;
uniform float g_Contrast;
uniform float g_DepthBias;
uniform float g_OrthoView;
uniform float g_ToleranceTest;
uniform float g_ToleranceAngle;
uniform float g_inv_R;
uniform float g_sqr_R;
uniform float g_InvTanToleranceAngle;
uniform vec2 g_FocalLen;
uniform vec2 g_Resolution;
uniform vec2 g_DepthRange;
uniform float g_TiledViewParamsA;
uniform vec4 g_TiledViewParamsB;
uniform vec2 g_InvFocalLen;
uniform vec2 g_InvResolution;
varying vec2 texCoordsNorm;

const float PI = 3.1415925;

vec2 view_xy(vec2 uv)
{
    return vec2(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y) * g_TiledViewParamsB.xy + g_TiledViewParamsB.zw;
}

vec3 eye_position(vec2 uv, float z)
{
    vec2 xy = view_xy(uv);
    return g_OrthoView < 0.5 ? vec3(xy * g_InvFocalLen * z, z) : vec3(xy * g_InvFocalLen, z);
}

// The depth at uv; 0 outside the buffer and where there is no geometry.
float depth_at(vec2 uv)
{
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0)
        return 0.0;
    return -texture2D(AOBuffer, uv).w;
}

// The point of the tangent plane (N, d) on the view ray through uv.
vec3 on_plane(vec2 uv, vec3 N, float d)
{
    if (g_OrthoView < 0.5) {
        vec3 ray = eye_position(uv, 1.0);
        return ray * (d / dot(ray, N));
    }
    vec2 xy = view_xy(uv) * g_InvFocalLen;
    return vec3(xy, (d - dot(xy, N.xy)) / N.z);
}

vec3 shorter(vec3 a, vec3 b)
{
    return dot(a, a) < dot(b, b) ? a : b;
}

vec3 neighbour(vec2 uv, vec3 N, float d, bool facing)
{
    return facing ? on_plane(uv, N, d) : eye_position(uv, depth_at(uv));
}

float sine_of_tangent(float t)
{
    return t / sqrt(1.0 + t * t);
}

void main()
{
    vec2 uv = gl_TexCoord[0].xy;
    vec4 data = texture2D(AOBuffer, uv);
    if (data.w == 0.0) {
        gl_FragColor = vec4(1.0);
        return;
    }
    vec3 P = eye_position(uv, -data.w);

    vec2 step;
    float steps;
    if (g_RDim < 0.5) {
        step = g_R * g_InvResolution;
        steps = min(g_NumSteps, 0.5 * g_R);
    } else {
        step = 0.5 * g_R * g_FocalLen * g_TiledViewParamsA;
        if (g_OrthoView < 0.5)
            step /= P.z;
        steps = min(g_NumSteps, 0.5 * min(step.x * g_Resolution.x, step.y * g_Resolution.y));
    }
    if (steps < 1.0) {
        gl_FragColor = vec4(1.0);
        return;
    }
    step /= steps + 1.0;

    vec3 N = normalize(data.xyz);
    float d = dot(P, N);
    vec3 V = g_OrthoView < 0.5 ? normalize(P) : vec3(0.0, 0.0, 1.0);
    bool facing = dot(N, V) < 0.0;
    vec2 du = vec2(g_InvResolution.x, 0.0);
    vec2 dv = vec2(0.0, g_InvResolution.y);
    vec3 dPdu = shorter(neighbour(uv + du, N, d, facing) - P, P - neighbour(uv - du, N, d, facing));
    vec3 dPdv = shorter(neighbour(uv + dv, N, d, facing) - P, P - neighbour(uv - dv, N, d, facing))
                * (g_Resolution.y * g_InvResolution.x);

    vec3 random = texture2D(randomTex, texCoordsNorm).xyz;
    float near = g_DepthRange.x;
    float k = g_DepthRange.y;
    // Direction d is the random rotation turned d times by 2 pi / g_NumDir:
    // one sine and cosine a pixel, not one a direction.
    float turn_angle = 2.0 * PI / g_NumDir;
    vec2 turn = vec2(cos(turn_angle), sin(turn_angle));
    vec2 turned = random.xy;
    // The biased horizon's sine and cosine by the angle sum, from the
    // bias's once a pixel: no arc tangent, tangent or sine a direction (the
    // rasteriser runs both sides of a branch, so there is no slow side).
    float bias_cosine = cos(g_AngleBias);
    float bias_sine = sin(g_AngleBias);
    float ao = 0.0;
    for (float dir = 0.0; dir < g_NumDir; dir += 1.0) {
        if (dir > 0.0)
            turned = vec2(turned.x * turn.x - turned.y * turn.y, turned.x * turn.y + turned.y * turn.x);
        vec2 increment = floor(turned * step * g_Resolution + 0.5) * g_InvResolution;
        vec2 offset = floor(random.z * increment * g_Resolution + 0.5) * g_InvResolution;

        float first = 1.0;
        if (g_ToleranceTest > 0.5) {
            vec2 A = abs(offset * g_Resolution);
            vec2 B = abs(increment * g_Resolution);
            if (dot(A, A) > 0.0 && B.x != 0.0 && B.y != 0.0) {
                float n = (abs(A.x * B.y - B.x * A.y) * g_InvTanToleranceAngle - dot(A, B)) / dot(B, B);
                first = max(ceil(n), 1.0);
            }
        }
        if (first > steps)
            continue;

        vec3 T = increment.x * dPdu + increment.y * dPdv;
        // horizon = min(atan(rise) + bias, pi / 2); the cap is met where the
        // sum's cosine is not positive for a bias within (0, pi), always
        // from pi on.
        float rise = -T.z / length(T.xy);
        bool vertical = abs(rise) > 3.4e38;  // an infinite rise; false for NaN
        float plane_cosine = vertical ? 0.0 : 1.0 / sqrt(1.0 + rise * rise);
        float plane_sine = vertical ? sign(rise) : rise * plane_cosine;
        float horizon_cosine = plane_cosine * bias_cosine - plane_sine * bias_sine;
        float horizon_sine = plane_sine * bias_cosine + plane_cosine * bias_sine;
        bool capped = g_AngleBias >= PI || (g_AngleBias > 0.0 && horizon_cosine <= 0.0);
        float tangent = capped ? tan(PI / 2.0) : horizon_sine / horizon_cosine;
        float sine = capped ? sin(PI / 2.0) : horizon_sine;
        float sum = 0.0;
        for (float j = first; j <= steps; j += 1.0) {
            vec2 at = uv + offset + j * increment;
            float z = depth_at(at);
            if (z == 0.0)
                continue;
            vec3 S = eye_position(at, z);
            vec3 D = S - P;
            float r;
            if (g_RDim < 0.5) {
                if (abs((P.z - near) * k - (S.z - near) * k) >= g_DepthBias)
                    continue;
                r = j / (steps + 1.0);
            } else {
                float dd = dot(D, D);
                if (dd >= g_sqr_R)
                    continue;
                r = sqrt(dd) * g_inv_R;
            }
            float elevation = (P.z - S.z) / length(D.xy);
            if (elevation > tangent) {
                float s = sine_of_tangent(elevation);
                sum += (1.0 - g_Attenuation * r * r) * (s - sine);
                tangent = elevation;
                sine = s;
            }
        }
        ao += sum;
    }
    float o = 1.0 - ao / g_NumDir * g_Contrast;
    gl_FragColor = vec4(o, o, o, 1.0);
}
